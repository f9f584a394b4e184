// patchwell-window-shot OUTPUT.png [--startup FILE] [--checked FILE] [--running FILE]
// [settings options]: opens the window as patchwell does (the start-up fetch first,
// pictured in FILE of --startup while it runs), clicks "Load From DB", checks the first
// rows (pictured with --checked), downloads them (pictured midway with --running),
// saves a picture of the window with the run's summary, and then of the settings dialog
// with --settings-dialog; with --trash-question it lists "Download Patches", checks the
// first row and pictures the question of "Move to Trash..." (answered No), and with
// --last-run the "Last run" view. scripts/screenshot runs it
// against the sample server, slowed down so that there is something to see.
#include "engine/PatchEngine.h"
#include "platform/ProductPaths.h"
#include "platform/Settings.h"
#include "platform/SettingsFile.h"
#include "platform/SystemStandIn.h"
#include "ui/CLastRunDlg.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSettingsDlg.h"
#include "ui/CStartupWnd.h"
#include "ui/ResourceIds.h"
#include "window-driving/WaitUntil.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace patchwell;
using tools::WaitUntil;

namespace {

constexpr int kCheckedRows = 5;

int Fail(const char* why)
{
    std::fprintf(stderr, "patchwell-window-shot: %s\n", why);
    return 1;
}

bool Save(QWidget* window, const QString& file)
{
    return file.isEmpty() || window->grab().save(file, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setApplicationName(u"patchwell"_s);
    QApplication application(argc, argv);
    QCommandLineParser parser;
    AddSettingsOptions(parser);
    const QCommandLineOption startupShot(u"startup"_s, u"Picture of the start-up window."_s,
                                         u"file"_s);
    const QCommandLineOption checkedShot(u"checked"_s, u"Picture with rows checked."_s, u"file"_s);
    const QCommandLineOption runningShot(u"running"_s, u"Picture during the download."_s,
                                         u"file"_s);
    const QCommandLineOption settingsShot(
        u"settings-dialog"_s, u"Picture of the settings dialog, at the end."_s, u"file"_s);
    const QCommandLineOption firstStartShot(
        u"first-start"_s,
        u"Picture of the start-up window with no console server set, and nothing more."_s,
        u"file"_s);
    const QCommandLineOption trashShot(
        u"trash-question"_s, u"Picture of the question before checked rows go to the trash."_s,
        u"file"_s);
    const QCommandLineOption lastRunShot(u"last-run"_s, u"Picture of the Last run view."_s,
                                         u"file"_s);
    parser.addOptions({startupShot, checkedShot, runningShot, settingsShot, firstStartShot,
                       trashShot, lastRunShot});
    parser.addPositionalArgument(u"output"_s, u"PNG file to write."_s);
    parser.process(application);
    if (parser.positionalArguments().size() != 1)
        return Fail("usage: patchwell-window-shot OUTPUT.png [--startup FILE] [--checked FILE] "
                    "[--running FILE] [--settings-dialog FILE] [--first-start FILE] "
                    "[settings options]");
    const SettingsResult resolved =
        ResolveSettings(parser, QProcessEnvironment::systemEnvironment(), ExecutableFolder());
    if (!resolved.error.isEmpty())
        return Fail(qPrintable(resolved.error));

    ProductPaths::Instance(resolved.settings);
    CPatchwellDlg dialog(resolved.settings);
    if (parser.isSet(firstStartShot)) {
        // As patchwell starts: the first start is told by where the server comes from.
        dialog.SetSettingsOrigin(SettingsOrigin(QCoreApplication::arguments(),
                                                QProcessEnvironment::systemEnvironment(),
                                                ExecutableFolder()));
        bool saved = false;
        QTimer::singleShot(0, [&] {
            const bool offered = WaitUntil([&] {
                return dialog.StartupWindow() &&
                       dialog.StartupWindow()->SettingsButton()->isVisible();
            });
            if (!offered)
                return;
            QTest::qWait(200); // the last repaint
            saved = Save(dialog.StartupWindow(), parser.value(firstStartShot));
            dialog.StartupWindow()->CancelButton()->click();
        });
        dialog.RunStartupFetch();
        return saved ? 0 : Fail("the start-up window did not offer the settings");
    }
    // The start-up window once a file has arrived and others are on their way.
    bool startupSaved = !parser.isSet(startupShot);
    bool startupUnwritten = false;
    QTimer startupWatch;
    QObject::connect(&startupWatch, &QTimer::timeout, [&] {
        CStartupWnd* startup = dialog.StartupWindow();
        if (startupSaved || !startup || !startup->isVisible() ||
            startup->Files()->text().count(u',') < 1 || startup->Bar()->maximum() == 0)
            return;
        startupSaved = true;
        startupUnwritten = !Save(startup, parser.value(startupShot));
    });
    startupWatch.start(50);
    // A message box here means the sample server was not reached: a picture of that
    // would be of no use.
    if (dialog.RunStartupFetch() != 0)
        return Fail("the start-up fetch failed");
    startupWatch.stop();
    if (!startupSaved)
        return Fail("the start-up window was not seen with files under way");
    if (startupUnwritten)
        return Fail("cannot write the picture of the start-up window");
    dialog.show();
    // Wine on a display without a window manager never reports the window exposed;
    // grab() paints it all the same.
    if (!QTest::qWaitForWindowExposed(&dialog) && !dialog.isVisible())
        return Fail("the window was not shown");

    auto* load = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(kIdLoadFromDb));
    auto* list = qobject_cast<QAbstractItemView*>(dialog.GetDlgItem(kIdList));
    auto* download = dialog.GetDlgItem(kIdDownload);
    auto* runStatus = qobject_cast<QLabel*>(dialog.GetDlgItem(kIdRunStatus));
    if (!load || !list || !download || !runStatus)
        return Fail("a control is missing");
    QTest::mouseClick(load, Qt::LeftButton, {}, QPoint(4, load->height() / 2));
    PatchEngine& engine = dialog.engine();
    const bool loaded = WaitUntil([&] {
        return load->isEnabled() && !engine.LoadRunning() && !engine.ListingRunning() &&
               list->model()->rowCount() >= kCheckedRows;
    });
    if (!loaded)
        return Fail("the list did not load");

    for (int row = 0; row < kCheckedRows; ++row)
        list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    if (!WaitUntil([&] { return runStatus->text().contains(u"checked"_s); }))
        return Fail("the checked rows were not summed up");
    QTest::qWait(200); // the last repaint
    if (!Save(&dialog, parser.value(checkedShot)))
        return Fail("cannot write the picture with rows checked");

    QTest::mouseClick(download, Qt::LeftButton, {}, QPoint(4, download->height() / 2));
    if (parser.isSet(runningShot)) {
        if (!WaitUntil([&] { return runStatus->text().contains(u"left"_s); }))
            return Fail("the run did not say how long it has left");
        if (!Save(&dialog, parser.value(runningShot)))
            return Fail("cannot write the picture of the run");
    }
    if (!WaitUntil(
            [&] { return download->isEnabled() && runStatus->text().startsWith(u"Downloaded"_s); }))
        return Fail("the download did not end");
    QTest::qWait(200);
    if (!Save(&dialog, parser.positionalArguments().front()))
        return Fail("cannot write the picture");
    if (parser.isSet(settingsShot)) {
        const SettingsOrigin origin(QCoreApplication::arguments(),
                                    QProcessEnvironment::systemEnvironment(), ExecutableFolder());
        CSettingsDlg settings(dialog.settings(), origin, &dialog);
        settings.show();
        if (!QTest::qWaitForWindowExposed(&settings) && !settings.isVisible())
            return Fail("the settings dialog was not shown");
        QTest::qWait(200);
        if (!Save(&settings, parser.value(settingsShot)))
            return Fail("cannot write the picture of the settings dialog");
    }
    if (parser.isSet(trashShot)) {
        auto* listed = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(kIdDownloadPatches));
        QTest::mouseClick(listed, Qt::LeftButton, {}, QPoint(4, listed->height() / 2));
        if (!WaitUntil([&] {
                return listed->isEnabled() && !engine.ListingRunning() &&
                       list->model()->rowCount() > 0;
            }))
            return Fail("the downloaded packages were not listed");
        list->model()->setData(list->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        bool saved = false;
        QTimer::singleShot(0, [&] {
            if (!WaitUntil(
                    [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }))
                return;
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QTest::qWait(200);
            saved = Save(box, parser.value(trashShot));
            box->button(QMessageBox::No)->click();
        });
        dialog.TrashAction()->trigger();
        if (!saved)
            return Fail("cannot write the picture of the trash question");
    }
    if (parser.isSet(lastRunShot)) {
        CLastRunDlg lastRun(dialog.settings().programFolder, &dialog);
        lastRun.show();
        if (!QTest::qWaitForWindowExposed(&lastRun))
            return Fail("the Last run view was not shown");
        QTest::qWait(200);
        if (!Save(&lastRun, parser.value(lastRunShot)))
            return Fail("cannot write the picture of the Last run view");
    }
    return 0;
}
