/*
 * Drives CatalogueController through its "Download Patches" run and through the import mode, with
 * a front end that keeps the order of the calls it receives. Loads and listings run in the
 * background, so a test starts one and waits for it with WaitForLoad or WaitForBulkListing before
 * it reads rows or log. The helpers put databases and packages on disk, and turn rows and the
 * closing steps of a run into string lists that can be compared in one go.
 */
#include "browse/CatalogueController.h"
#include "browse/QtPrinters.h"
#include "catalogue/CatalogueFixture.h"
#include "catalogue/RecordingFrontEnd.h"

#include <QDir>
#include <QFile>

#include <new>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The order counts: ListingEnd expects the buttons to come back in this order, which is not the
// one in which the handler disables them.
constexpr Control kModeButtons[] = {Control::RadioImportDb, Control::RadioThirdParty,
                                    Control::RadioLoadFromDb, Control::RadioDownloadPatches};

bool IsModeButton(Control control)
{
    return std::find(std::begin(kModeButtons), std::end(kModeButtons), control) !=
           std::end(kModeButtons);
}

// Records, in order, what happens to the mode buttons, the loading text, the list and
// the message boxes, so that a test can tell what came before what.
class SequenceFrontEnd : public test::RecordingFrontEnd
{
public:
    // Writes the entry before forwarding, and the base class keeps the state that the tests read
    // back. Other controls are forwarded without an entry, which keeps the log short enough to
    // compare whole.
    void SetEnabled(Control control, bool enabled) override
    {
        if (IsModeButton(control))
            Log((enabled ? u"enable "_s : u"disable "_s) + QString::number(int(control)));
        RecordingFrontEnd::SetEnabled(control, enabled);
    }
    void SetVisible(Control control, bool visible) override
    {
        if (control == Control::LoadingLabel)
            Log(visible ? u"show loading"_s : u"hide loading"_s);
        RecordingFrontEnd::SetVisible(control, visible);
    }
    void AppendRows(const std::vector<QStringList>& rows) override
    {
        Log(u"rows "_s + QString::number(rows.size()));
        RecordingFrontEnd::AppendRows(rows);
    }
    // Leaves no log entry. When the flag is set, exchange reads and clears it in one step, so
    // exactly one call throws, even with calls from several threads, and later ones clear the rows
    // as usual.
    void RemoveAllRows() override
    {
        if (throwOnFirstRemove.exchange(false))
            throw std::bad_alloc();
        RecordingFrontEnd::RemoveAllRows();
    }
    MessageAnswer ShowMessage(const QString& text, MessageIcon icon,
                              MessageButtons buttons) override
    {
        Log(u"message "_s + text);
        return RecordingFrontEnd::ShowMessage(text, icon, buttons);
    }

    // Returns a copy made under the mutex, so the caller can go through it while another thread
    // appends.
    QStringList Log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    void ClearLog()
    {
        std::lock_guard lock(m_logMutex);
        m_log.clear();
    }

    // Set by a test before a run; finding it false afterwards proves that the exception was really
    // thrown.
    std::atomic<bool> throwOnFirstRemove = false;

private:
    void Log(const QString& event)
    {
        std::lock_guard lock(m_logMutex);
        m_log.append(event);
    }

    // Guards m_log, which background work may append to while the test's thread reads or clears
    // it.
    std::mutex m_logMutex;
    QStringList m_log;
};

// What the end of every "Download Patches" run does, in this order.
QStringList ListingEnd(int rows)
{
    QStringList end;
    // A run without rows appends nothing. ListingEnd(3) thus has six entries, "rows 3", "hide
    // loading" and four enables, and ListingEnd(0) has five.
    if (rows > 0)
        end.append(u"rows "_s + QString::number(rows));
    end.append(u"hide loading"_s);
    for (Control control : kModeButtons)
        end.append(u"enable "_s + QString::number(int(control)));
    return end;
}

// The fixture databases of the Windows catalogues and a small third-party catalogue of
// two updates, every size in the size cache.
void WriteAllDatabases(const test::CatalogueFolder& folder)
{
    folder.WriteFixtureDatabases();
    folder.WriteDatabase(DatabaseFile::ThirdPartyApps, "[Applications]\ncnt=1\n1=Alpha Editor\n"
                                                       "[Alpha Editor]\ncnt=2\n"
                                                       "UPD1=AE-1,Critical,SB-1,Editor fix\n"
                                                       "UPD2=AE-2,Low,SB-2,Not on disk\n");
    folder.WriteDatabase(DatabaseFile::ThirdPartyUrls,
                         "[AE-1]\nAlpha Editor=http://127.0.0.1:9/packages/tp/ae1.msi\n"
                         "[AE-2]\nAlpha Editor=http://127.0.0.1:9/packages/tp/ae2.msi\n");
    // Append mode keeps the sizes already in the file and adds those of the two third-party
    // packages behind them.
    QFile sizes(SizeCachePath(folder.settings));
    // A failed ASSERT leaves just this function: the calling test records the failure but runs on.
    ASSERT_TRUE(sizes.open(QIODevice::Append));
    sizes.write("[AE-1]\nAlpha Editor=4096\n[AE-2]\nAlpha Editor=5000\n");
}

// "KB / OS bit / OS version / url" of each row, after checking the numbering.
QStringList Summary(const std::vector<QStringList>& rows)
{
    QStringList summary;
    for (const QStringList& row : rows) {
        // Numbering starts at 1: the summary holds the rows taken so far, so it is empty at the
        // first row, which must say "1".
        EXPECT_EQ(row.value(0), QString::number(summary.size() + 1));
        // A third-party row has no OS bit and carries its application's name as the OS version,
        // which gives "AE-1 /  / Alpha Editor / " and the URL.
        summary.append(row.value(3) + u" / "_s + row.value(1) + u" / "_s + row.value(2) + u" / "_s +
                       row.value(9));
    }
    return summary;
}

TEST(BulkListing, ListsThePackagesOfEveryCatalogueOnceInUrlOrder)
{
    test::CatalogueFolder folder;
    WriteAllDatabases(folder);
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    folder.PlacePackage(u"KB9001"_s, u"WIN11_23H2_X64"_s, u"kb9001.msu"_s, 11000);
    // AE-2 gets no file here; it has a URL and a size in the databases, yet it must not be listed.
    folder.PlacePackage(u"Alpha Editor"_s, u"AE-1"_s, u"ae1.msi"_s, 4096);
    SequenceFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);

    // An earlier "Load From DB" records the Windows package; it then leaves the disk, and
    // the listing still shows it.
    controller.OnBnClickedLoadFromDb();
    controller.WaitForLoad();
    ASSERT_FALSE(frontEnd.Rows().empty());
    ASSERT_TRUE(QDir(folder.settings.programFolder + u"/RvWinUPD/KB1001"_s).removeRecursively());
    frontEnd.ClearLog();

    // URL order compares the whole text: "http:" sorts before "https:" because ':' comes before
    // 's', so KB9001 is last, and "kb1001" comes before "tp/".
    const QStringList expected = {
        u"KB1001 / X64 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1001-x64.msu"_s,
        u"AE-1 /  / Alpha Editor / http://127.0.0.1:9/packages/tp/ae1.msi"_s,
        u"KB9001 / X64 / WIN11_23H2_X64 / https://127.0.0.1:9/packages/kb9001.msu"_s,
    };
    // The second run must give the same three rows and the same log; rows kept from the first
    // would show up as doubles.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        controller.OnBnClickedDownloadPatches();
        controller.WaitForBulkListing();
        EXPECT_FALSE(controller.BulkRunning());
        EXPECT_EQ(Summary(frontEnd.Rows()), expected);

        // The handler's own steps first, then nothing touches the buttons until the end.
        const QStringList log = frontEnd.Log();
        // Eleven entries are needed: four disables and the loading text, then the six of
        // ListingEnd(3). Comparing all that follows the first five with that end also shows that
        // nothing else was logged in between.
        ASSERT_GE(log.size(), 5 + ListingEnd(3).size());
        QStringList start;
        for (Control control : {Control::RadioImportDb, Control::RadioLoadFromDb,
                                Control::RadioDownloadPatches, Control::RadioThirdParty})
            start.append(u"disable "_s + QString::number(int(control)));
        start.append(u"show loading"_s);
        EXPECT_EQ(log.mid(0, start.size()), start);
        EXPECT_EQ(log.mid(start.size()), ListingEnd(3));
        frontEnd.ClearLog();
    }
    for (Control control :
         {Control::Download, Control::ComboOsBit, Control::ComboOsVersion, Control::Search,
          Control::SelectAll, Control::Pause, Control::Load, Control::Browse, Control::ImportPath,
          Control::OsVersionLabel, Control::OsBitLabel})
        EXPECT_EQ(frontEnd.Visible(control), false) << int(control);
    EXPECT_EQ(frontEnd.Visible(Control::LoadingLabel), false);
    EXPECT_TRUE(frontEnd.Messages().isEmpty());
    // Filled, though hidden: the names the bulk loaders found.
    EXPECT_TRUE(frontEnd.Combo(Control::ComboOsVersion).contains(u"WIN10_22H2"_s));
}

TEST(BulkListing, MissingDatabasesKeepTheButtonsUntilTheListing)
{
    // No database is written to this folder, so both loaders give up with a message while the run
    // as a whole goes on.
    test::CatalogueFolder folder;
    SequenceFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    controller.OnBnClickedDownloadPatches();
    controller.WaitForBulkListing();

    const QStringList log = frontEnd.Log();
    const QStringList tail = ListingEnd(0);
    ASSERT_GE(log.size(), tail.size());
    // Splits the log at its last five entries: they must be the regular end, and the part before
    // them may not enable a mode button, or another mode could be started in the middle of the
    // run.
    EXPECT_EQ(log.mid(log.size() - tail.size()), tail);
    // Both loaders reported; neither gave a mode button back or hid the loading text.
    EXPECT_EQ(log.filter(u"message "_s),
              (QStringList{u"message Database not found"_s, u"message Database not found"_s}));
    const QStringList before = log.mid(0, log.size() - tail.size());
    EXPECT_TRUE(before.filter(u"enable "_s).isEmpty()) << before.join(u", "_s).toStdString();
    EXPECT_FALSE(before.contains(u"hide loading"_s));
    EXPECT_TRUE(frontEnd.Rows().empty());
    for (Control control : kModeButtons)
        EXPECT_EQ(frontEnd.Enabled(control), true);
}

TEST(BulkListing, AnExceptionEndsOneLoaderAndTheRunGoesOn)
{
    test::CatalogueFolder folder;
    WriteAllDatabases(folder);
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    folder.PlacePackage(u"Alpha Editor"_s, u"AE-1"_s, u"ae1.msi"_s, 4096);
    SequenceFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    // The third-party loader's first step throws.
    frontEnd.throwOnFirstRemove = true;
    controller.OnBnClickedDownloadPatches();
    controller.WaitForBulkListing();
    EXPECT_FALSE(frontEnd.throwOnFirstRemove);
    // AE-1 has its package on disk and is still absent, because its loader ended at the exception;
    // the Windows row is unaffected and takes number 1.
    EXPECT_EQ(
        Summary(frontEnd.Rows()),
        QStringList{u"KB1001 / X64 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1001-x64.msu"_s});
    const QStringList log = frontEnd.Log();
    // The closing steps run after a failed loader too; without them the mode buttons would stay
    // disabled.
    EXPECT_EQ(log.mid(log.size() - ListingEnd(1).size()), ListingEnd(1));
}

TEST(BulkListing, ImportedCatalogueIsFilteredLikeLoadFromDb)
{
    test::CatalogueFolder folder;
    WriteAllDatabases(folder);
    const QString importFile = folder.Root() + u"/import.ini"_s;
    test::WriteBytes(importFile,
                     "[Import]\n"
                     "1=KB1001,Windows 10 64-bit,22H2,Critical,MS23-01,Cumulative 64-bit\n"
                     "2=KB1001,Windows 10 32-bit,22H2,Critical,MS23-01,Cumulative 32-bit\n"
                     "3=KB1002,Windows 10 64-bit,22H2,Important,MS23-02,Stack\n");
    test::RecordingFrontEnd frontEnd;
    CatalogueController controller(folder.settings, frontEnd);
    controller.OnBnClickedLoadFromDb(); // leaves the plain URL database in place
    controller.WaitForLoad();
    // A search of this catalogue; what it worked out must not outlive the catalogue.
    frontEnd.SetText(Control::Search, u"2022"_s);
    controller.OnEnChangeSearch();
    // The search has to find something, or there would be no earlier result that could wrongly
    // survive the import.
    ASSERT_FALSE(frontEnd.Rows().empty());
    // Emptied without calling OnEnChangeSearch, so the controller is not told and whatever it kept
    // from the search is still there when the import begins.
    frontEnd.SetText(Control::Search, QString());

    controller.OnBnClickedImportDb();
    frontEnd.SetText(Control::ImportPath, importFile);
    controller.OnBnClickedLoad();
    controller.WaitForLoad();
    const auto imported = frontEnd.Rows();
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_EQ(controller.CheckedCatalogue(), BrowseCatalogue::Imported);

    // Of the three imported lines just the second is 32-bit, so one row remains and is numbered
    // from 1 again.
    frontEnd.SetText(Control::ComboOsBit, u"X86"_s);
    controller.OnCbnSelchangeOsBit();
    EXPECT_EQ(
        Summary(frontEnd.Rows()),
        QStringList{u"KB1001 / X86 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1001-x86.msu"_s});

    // Set back first: the X86 choice could otherwise hide the X64 row that the search is to find.
    frontEnd.SetText(Control::ComboOsBit, u"All"_s);
    frontEnd.SetText(Control::Search, u"kb1002"_s);
    controller.OnEnChangeSearch();
    EXPECT_EQ(
        Summary(frontEnd.Rows()),
        QStringList{u"KB1002 / X64 / WIN10_22H2 / http://127.0.0.1:9/packages/kb1002-x64.msu"_s});
    frontEnd.SetText(Control::Search, QString());
    controller.OnEnChangeSearch();
    // Compares complete rows, numbers included: filtering must leave the imported catalogue itself
    // unchanged.
    EXPECT_EQ(frontEnd.Rows(), imported);

    // In the "Download Patches" mode the combos and the search box have no catalogue.
    controller.OnBnClickedDownloadPatches();
    controller.WaitForBulkListing();
    const auto listed = frontEnd.Rows();
    frontEnd.SetText(Control::Search, u"kb1001"_s);
    controller.OnEnChangeSearch();
    // A search still tied to the imported catalogue would replace the listing with its KB1001
    // rows.
    EXPECT_EQ(frontEnd.Rows(), listed);
}

} // namespace
} // namespace patchwell
