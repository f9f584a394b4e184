// patchwell-window-trace [settings options]: opens the window as patchwell does (the
// start-up fetch first), drives it through every mode, a filter, a search and downloads
// with the dialog's own handlers, and prints after each step what every control shows:
// visible, enabled, text, the list's rows with their checks and marks, and each message
// box as it opens. scripts/snapshot-window saves it, so that a change of shape can be
// shown to leave what the user sees as it was.
#include "engine/PatchEngine.h"
#include "platform/ProductPaths.h"
#include "platform/Settings.h"
#include "platform/SystemStandIn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/ResourceIds.h"
#include "window-driving/WaitUntil.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace patchwell;
using tools::WaitUntil;

namespace {

// The message box timer and Dump() both write through this one buffered stream, which keeps their
// lines in the order they happened.
QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

// The names are labels in the printed trace and the array's order is the order of its lines, so a
// change to either shows up as a difference between two traces. The list itself is not here, as
// Dump() prints it row by row.
const std::pair<int, const char*> kControls[] = {
    {kIdDownload, "Download"},
    {kIdStatus, "Status"},
    {kIdProgress, "Progress"},
    {kIdProgressText, "ProgressText"},
    {kIdComboOsBit, "OsBit"},
    {kIdComboOsVersion, "OsVersion"},
    {kIdSearch, "Search"},
    {kIdSelectAll, "SelectAll"},
    {kIdLoadingLabel, "Loading"},
    {kIdPause, "Pause"},
    {kIdCancel, "Cancel"},
    {kIdLoadFromDb, "LoadFromDb"},
    {kIdImportDb, "ImportDb"},
    {kIdImportPath, "ImportPath"},
    {kIdBrowse, "Browse"},
    {kIdLoad, "Load"},
    {kIdSelectFileLabel, "SelectFile"},
    {kIdThirdParty, "ThirdParty"},
    {kIdDownloadPatches, "DownloadPatches"},
    {kIdOsVersionLabel, "OsVersionLabel"},
    {kIdOsBitLabel, "OsBitLabel"},
    {kIdRunStatus, "RunStatus"},
};

// Tries the widget types in turn and gives an empty string for the rest. Line breaks in a label
// are escaped, because Dump() gives each control one line. A combo box shows its choice and its
// items, as in "All of [All|X64]", and a progress bar its value and maximum, as in "3/10". main()
// also uses it to see when the run status has been filled in.
QString TextOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return QString(label->text()).replace(u'\n', u"\\n"_s);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        return combo->currentText() + u" of ["_s + items.join(u'|') + u']';
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text() + (button->isChecked() ? u" (checked)"_s : QString());
    if (auto* bar = qobject_cast<QProgressBar*>(widget))
        return u"%1/%2"_s.arg(bar->value()).arg(bar->maximum());
    return {};
}

void Dump(CPatchwellDlg& dialog, const QString& step)
{
    Out() << "== " << step << '\n';
    for (const auto& [id, name] : kControls) {
        QWidget* widget = dialog.GetDlgItem(id);
        // isHidden() tells the widget's own state, whereas isVisible() would also depend on its
        // parents being shown.
        Out() << name << '\t' << (widget->isHidden() ? "hidden" : "shown") << '\t'
              << (widget->isEnabled() ? "enabled" : "disabled") << '\t' << TextOf(widget) << '\n';
    }
    auto* list = qobject_cast<QAbstractItemView*>(dialog.GetDlgItem(kIdList));
    const QAbstractItemModel* model = list->model();
    Out() << "rows\t" << model->rowCount() << '\n';
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->index(row, column).data().toString());
        const QVariant check = model->index(row, 0).data(Qt::CheckStateRole);
        // Column 4 carries a row's mark in its accessible description, not in its display text, so
        // the cells above do not include it. The marked() wait in main() counts the same value.
        const QString mark = model->index(row, 4).data(Qt::AccessibleDescriptionRole).toString();
        Out() << (check.toInt() == Qt::Checked ? "[x]" : "[ ]") << '\t' << mark << '\t'
              << cells.join(u'\t') << '\n';
    }
    // Puts the finished step out at once, so the trace up to here can be read even if a later step
    // hangs.
    Out().flush();
}

// Sends a real mouse click, so the button's own signals and handlers run; a disabled button
// ignores it, which is why the steps in main() wait for the controls first. The point is near the
// left edge because a check box or radio button reacts only over its indicator and label, which
// need not reach the middle of a wide widget.
void Click(CPatchwellDlg& dialog, int id)
{
    auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
}

// Rows count from 0 in the list as it is shown at that moment, so a filter or search in force
// changes which packages they mean.
void CheckRows(CPatchwellDlg& dialog, std::initializer_list<int> rows)
{
    auto* list = qobject_cast<QAbstractItemView*>(dialog.GetDlgItem(kIdList));
    for (int row : rows)
        list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}

// Goes to stderr to keep stdout for the trace alone, and returns the exit code so that main() can
// end with it.
int Fail(const char* why)
{
    std::fprintf(stderr, "patchwell-window-trace: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setApplicationName(u"patchwell"_s);
    QApplication application(argc, argv);
    QCommandLineParser parser;
    AddSettingsOptions(parser);
    parser.process(application);
    const SettingsResult resolved =
        ResolveSettings(parser, QProcessEnvironment::systemEnvironment(), ExecutableFolder());
    if (!resolved.error.isEmpty())
        return Fail(qPrintable(resolved.error));

    // Every box is answered at once ("Yes" where it asks), and said.
    int boxes = 0;
    // A modal box runs an event loop inside the call that opened it, so the code after that call
    // cannot answer it, but a timer still fires there. It has to be started before the first step
    // that can open a box, the start-up fetch included.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Printed before the click, so the line precedes whatever the answer sets off.
        Out() << "box\t" << box->windowTitle() << '\t' << box->text() << '\n';
        ++boxes;
        QAbstractButton* button = box->button(QMessageBox::Yes);
        (button ? button : box->buttons().value(0))->click();
    });
    answerer.start(5);

    ProductPaths::Instance(resolved.settings);
    CPatchwellDlg dialog(resolved.settings);
    Out() << "start-up fetch failures\t" << dialog.RunStartupFetch() << '\n';
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return Fail("the window was not shown");
    Dump(dialog, u"shown"_s);

    PatchEngine& engine = dialog.engine();
    auto* list = qobject_cast<QAbstractItemView*>(dialog.GetDlgItem(kIdList));
    auto* loadFromDb = dialog.GetDlgItem(kIdLoadFromDb);
    auto* download = dialog.GetDlgItem(kIdDownload);
    // A worker is done before its last events reach the window: the controls coming back
    // say they arrived.
    const auto idle = [&] {
        // All four conditions must hold in the same poll. WaitUntil() serves events between polls,
        // which is what lets the controls change, and gives up after 60 seconds.
        return WaitUntil([&] {
            return loadFromDb->isEnabled() && download->isEnabled() && !engine.LoadRunning() &&
                   !engine.ListingRunning();
        });
    };
    // Waits until at least this many rows in the whole list carry a mark and the run is over,
    // which shows as Download enabled and Pause disabled. Marks alone would not do, since they can
    // appear while the run still goes on.
    const auto marked = [&](int rows) {
        return WaitUntil([&] {
            int marks = 0;
            for (int row = 0; row < list->model()->rowCount(); ++row)
                marks += !list->model()
                              ->index(row, 4)
                              .data(Qt::AccessibleDescriptionRole)
                              .toString()
                              .isEmpty();
            return marks >= rows && dialog.GetDlgItem(kIdDownload)->isEnabled() &&
                   !dialog.GetDlgItem(kIdPause)->isEnabled();
        });
    };

    Click(dialog, kIdLoadFromDb);
    if (!idle())
        return Fail("Load From DB did not end");
    Dump(dialog, u"Load From DB"_s);

    // QComboBox sends activated() only when a user picks an item, not for setCurrentIndex(), so
    // the dialog's handler is called directly after each change.
    auto* bit = qobject_cast<QComboBox*>(dialog.GetDlgItem(kIdComboOsBit));
    bit->setCurrentIndex(bit->findText(u"X64"_s));
    dialog.OnCbnSelchangeOsBit();
    Dump(dialog, u"OS bit X64"_s);
    // Put back so that the X64 choice does not narrow the search and the row numbers of the steps
    // below.
    bit->setCurrentIndex(bit->findText(u"All"_s));
    dialog.OnCbnSelchangeOsBit();

    auto* search = qobject_cast<QLineEdit*>(dialog.GetDlgItem(kIdSearch));
    // Each change of the text is a search, as a keystroke is.
    search->setText(u"KB50"_s);
    Dump(dialog, u"search KB50"_s);
    search->clear();
    Dump(dialog, u"search cleared"_s);

    // With filter and search both undone, indexes 0, 2 and 3 are the first, third and fourth rows
    // of the dump above.
    CheckRows(dialog, {0, 2, 3});
    // The summary may come after the check marks, so the dump waits until the run status has text.
    if (!WaitUntil([&] { return !TextOf(dialog.GetDlgItem(kIdRunStatus)).isEmpty(); }))
        return Fail("the checked rows were not summed up");
    Dump(dialog, u"rows 1, 3 and 4 checked"_s);
    Click(dialog, kIdDownload);
    if (!marked(3))
        return Fail("the Windows download did not end");
    Dump(dialog, u"download of rows 1, 3 and 4"_s);

    // Read before the click, since the box may open and be answered at any point after it. A count
    // of 0 here and 1 later means this run's box was seen; the button states then tell that the
    // run is over.
    const int boxesBefore = boxes;
    Click(dialog, kIdDownload);
    if (!WaitUntil([&] {
            return boxes > boxesBefore && dialog.GetDlgItem(kIdDownload)->isEnabled() &&
                   !dialog.GetDlgItem(kIdPause)->isEnabled();
        }))
        return Fail("the run with nothing checked did not say so");
    Dump(dialog, u"download with nothing checked"_s);

    Click(dialog, kIdThirdParty);
    if (!idle())
        return Fail("Third Party did not end");
    Dump(dialog, u"Third Party"_s);
    // Index 1 is the second row, and one marked row is enough for the wait that follows.
    CheckRows(dialog, {1});
    Click(dialog, kIdDownload);
    if (!marked(1))
        return Fail("the third-party download did not end");
    Dump(dialog, u"download of third-party row 2"_s);

    Click(dialog, kIdImportDb);
    // No wait comes first, so this shows the window just as the click left it.
    Dump(dialog, u"Import DB"_s);
    Click(dialog, kIdLoad);
    if (!idle())
        return Fail("the import did not end");
    Dump(dialog, u"Load of the import"_s);

    // Runs after both downloads, so that there are fetched packages to list.
    Click(dialog, kIdDownloadPatches);
    if (!idle())
        return Fail("the downloaded listing did not end");
    Dump(dialog, u"Download Patches"_s);
    return 0;
}
