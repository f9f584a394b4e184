// patchwell-window-shot OUTPUT.png [settings options]: opens the window as patchwell does
// (the start-up fetch first), clicks "Load From DB", waits until the list is loaded and
// saves a picture of the window. scripts/screenshot runs it against the sample server.
#include "engine/PatchEngine.h"
#include "platform/ProductPaths.h"
#include "platform/Settings.h"
#include "platform/SystemStandIn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/ResourceIds.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

constexpr int kPatienceMs = 60'000;

bool WaitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > kPatienceMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

int Fail(const char* why)
{
    std::fprintf(stderr, "patchwell-window-shot: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setApplicationName(u"patchwell"_s);
    QApplication application(argc, argv);
    QCommandLineParser parser;
    AddSettingsOptions(parser);
    parser.addPositionalArgument(u"output"_s, u"PNG file to write."_s);
    parser.process(application);
    if (parser.positionalArguments().size() != 1)
        return Fail("usage: patchwell-window-shot OUTPUT.png [settings options]");
    const SettingsResult resolved =
        ResolveSettings(parser, QProcessEnvironment::systemEnvironment(), ExecutableFolder());
    if (!resolved.error.isEmpty())
        return Fail(qPrintable(resolved.error));

    ProductPaths::Instance(resolved.settings);
    CPatchwellDlg dialog(resolved.settings);
    // A message box here means the sample server was not reached: a picture of that
    // would be of no use.
    if (dialog.RunStartupFetch() != 0)
        return Fail("the start-up fetch failed");
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return Fail("the window was not shown");

    auto* load = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(kIdLoadFromDb));
    auto* list = qobject_cast<QAbstractItemView*>(dialog.GetDlgItem(kIdList));
    if (!load || !list)
        return Fail("no \"Load From DB\" button or no list");
    QTest::mouseClick(load, Qt::LeftButton, {}, QPoint(4, load->height() / 2));
    PatchEngine& engine = dialog.engine();
    const bool loaded = WaitUntil([&] {
        return load->isEnabled() && !engine.LoadRunning() && !engine.ListingRunning() &&
               list->model()->rowCount() > 0;
    });
    if (!loaded)
        return Fail("the list did not load");
    QTest::qWait(200); // the last repaint of the progress strip and the status text

    if (!dialog.grab().save(parser.positionalArguments().front(), "PNG"))
        return Fail("cannot write the picture");
    return 0;
}
