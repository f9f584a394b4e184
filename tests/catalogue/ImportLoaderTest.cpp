/*
 * Checks the import of a patch list at two levels: the helpers that split one line and derive OS
 * bit and version from it, and ImportLoader working through a whole file. RunImport creates a new
 * loader for each call and collects its outcome and the catalogue it hands over, while the
 * observer records rows, messages and events. The URL and size databases must be in the folder
 * before a load, because the expected rows take their addresses and sizes from there.
 */
#include "catalogue/ImportLoader.h"
#include "CatalogueFixture.h"
#include "RecordingObserver.h"
#include "transfer/DatabaseFetch.h"

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

QByteArray ImportFixture()
{
    return test::CatalogueFolder::Fixture(u"Import.ini"_s);
}

void WriteUrlsAndSizes(const test::CatalogueFolder& folder)
{
    // The fixture has {server} in place of an address; it is filled with the one the expected rows
    // are built from.
    folder.WriteDatabase(
        DatabaseFile::Win10Urls,
        test::CatalogueFolder::Fixture(u"ImportUrls.ini"_s).replace("{server}", "127.0.0.1:9"));
    test::WriteBytes(SizeCachePath(folder.settings),
                     test::CatalogueFolder::Fixture(u"ImportSize.ini"_s));
}

struct Import
{
    // Begins as a failure, so an import that did not finish cannot pass for a completed one.
    LoadOutcome outcome = LoadOutcome::Failed;
    PatchCatalogue committed;
    // Tells an empty catalogue that was handed over from none at all, which the committed member
    // alone cannot show.
    bool handedOver = false;
};

Import RunImport(const test::CatalogueFolder& folder, test::RecordingObserver& observer,
                 const QString& chosenPath)
{
    Import import;
    // The callback fills import by reference and takes the catalogue over by moving it, so import
    // has to outlive the loader's work.
    ImportLoader loader(folder.settings, observer, {}, [&](PatchCatalogue&& loaded) {
        import.committed = std::move(loaded);
        import.handedOver = true;
        return true;
    });
    import.outcome = loader.Load(chosenPath);
    return import;
}

TEST(ImportLine, TakesExactlySixFieldsAndTheKnownVersions)
{
    EXPECT_FALSE(ParseImportLine(u"1=KB1,Low,MS,Four fields"));
    EXPECT_FALSE(ParseImportLine(u"1=KB1,a,b,c,d,e,f"));
    // Has the five commas of a complete line but nothing between them, and is refused.
    EXPECT_FALSE(ParseImportLine(u"1=KB1,,,,,"));
    // An empty field is skipped and the ones after it move up: "64-bit", written third, is read as
    // the second field, "MS" becomes the bulletin, and nothing is left for the description.
    const auto shifted = ParseImportLine(u"1=KB1,,64-bit,22H2,Low,MS");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->bitText, u"64-bit");
    EXPECT_EQ(shifted->bulletin, u"MS");
    EXPECT_TRUE(shifted->description.isEmpty());

    EXPECT_EQ(ImportOsBit(u"Windows 64-bit"), u"X64"_s);
    EXPECT_EQ(ImportOsBit(u"Windows 32-bit"), u"X86"_s);
    // The match is case-sensitive: "64-BIT" is not taken for "64-bit", so the whole text is
    // returned in upper case.
    EXPECT_EQ(ImportOsBit(u"64-BIT arm"), u"64-BIT ARM"_s);

    // For a Windows 10 release the bit shapes the key: 22H2 gives WIN10X6422H2 for X64 and
    // WIN1022H2 for X86. A server version keeps its X64 key even when the bit says X86. An
    // unlisted version, including "2019 " with its trailing space, is treated as a Windows 10
    // release and has no name to add.
    const struct
    {
        QString version;
        QString osBit;
        QString osVersion;
        QString key;
        QString name;
    } cases[] = {
        {u"22H2"_s, u"X64"_s, u"WIN10_22H2"_s, u"WIN10X6422H2"_s, u"WIN10_22H2"_s},
        {u"22H2"_s, u"X86"_s, u"WIN10_22H2"_s, u"WIN1022H2"_s, u"WIN10_22H2"_s},
        {u"20H2"_s, u"X64"_s, u"WIN10_20H2"_s, u"WIN10X6420H2"_s, u"WIN10_20H2"_s},
        {u"2019"_s, u"X86"_s, u"2019"_s, u"2019X64"_s, u"2019"_s},
        {u"2022_22H2"_s, u"X86"_s, u"2022_22H2"_s, u"2022X6422H2"_s, u"2022_22H2"_s},
        {u"23H2"_s, u"X64"_s, u"WIN10_23H2"_s, u"WIN10X6423H2"_s, QString()},
        {u"2019 "_s, u"X64"_s, u"WIN10_2019 "_s, u"WIN10X642019 "_s, QString()},
    };
    for (const auto& c : cases) {
        const ImportVersion version = ImportVersionOf(c.version, c.osBit);
        EXPECT_EQ(version.osVersion, c.osVersion) << c.version.toStdString();
        EXPECT_EQ(version.variantKey, c.key) << c.version.toStdString();
        EXPECT_EQ(version.nameToAdd, c.name) << c.version.toStdString();
    }
}

TEST(ImportLoader, LoadsTheChosenFilePlainOrScrambled)
{
    test::CatalogueFolder folder;
    WriteUrlsAndSizes(folder);
    // With its package on disk, KB1005 is left out of the expected rows below.
    folder.PlacePackage(u"KB1005"_s, u"WIN10X6421H1"_s, u"kb1005-21h1.msu"_s, 3000);
    const QString plainPath = folder.Root() + u"/chosen.ini"_s;
    const QString scrambledPath = folder.Root() + u"/chosen.BIN"_s;
    test::WriteBytes(plainPath, ImportFixture());
    // Both files hold the same list, so one table of expected rows serves for both; the loader is
    // given a path and must find out the form by itself.
    test::WriteBytes(scrambledPath, folder.Scramble(ImportFixture()));

    const QString server = u"http://127.0.0.1:9/packages/"_s;
    // The size appears twice, for display and in bytes: 2048 is shown as "2 KB", and 1049600,
    // which is 1 MB and 1 KB, as "1 MB". A size of 0 gives "0 KB" and the row is still listed.
    const std::vector<QStringList> expected = {
        {u"1"_s,
         u"X64"_s,
         u"WIN10_22H2"_s,
         u"KB1001"_s,
         {},
         u"Critical"_s,
         u"2 KB"_s,
         u"MS23-01"_s,
         u"Cumulative 64-bit"_s,
         server + u"kb1001-x64.msu"_s,
         u"2048"_s},
        {u"2"_s,
         u"X86"_s,
         u"WIN10_22H2"_s,
         u"KB1001"_s,
         {},
         u"Critical"_s,
         u"1 MB"_s,
         u"MS23-01"_s,
         u"Cumulative 32-bit"_s,
         server + u"kb1001-x86.msu"_s,
         u"1049600"_s},
        {u"3"_s,
         u"X64"_s,
         u"WIN10_22H2"_s,
         u"KB1002"_s,
         {},
         u"Important"_s,
         u"0 KB"_s,
         u"MS23-02"_s,
         {},
         server + u"kb1002-x64.msu"_s,
         u"0"_s},
        {u"4"_s,
         u"X86"_s,
         u"2016"_s,
         u"KB4001"_s,
         {},
         u"Critical"_s,
         u"0 KB"_s,
         u"MS23-09"_s,
         u"Server 2016"_s,
         server + u"kb4001.msu"_s,
         u"0"_s},
        {u"5"_s,
         u"X64"_s,
         u"WIN10_23H2"_s,
         u"KB2001"_s,
         {},
         u"Critical"_s,
         u"0 KB"_s,
         u"MS23-06"_s,
         u"Unknown release"_s,
         server + u"kb2001-23h2.msu"_s,
         u"0"_s},
        {u"6"_s,
         u"ARM64"_s,
         u"2022_21H2"_s,
         u"KB3001"_s,
         {},
         u"Critical"_s,
         u"0 KB"_s,
         u"MS23-07"_s,
         u"Server 2022"_s,
         server + u"kb3001.msu"_s,
         u"0"_s},
    };
    for (const QString& path : {plainPath, scrambledPath}) {
        // A new observer for each file, so that what the first pass recorded cannot satisfy the
        // checks of the second.
        test::RecordingObserver observer;
        const Import import = RunImport(folder, observer, path);
        ASSERT_EQ(import.outcome, LoadOutcome::Completed) << path.toStdString();
        EXPECT_EQ(observer.Rows(), expected) << path.toStdString();
        EXPECT_EQ(import.committed.m_listed.size(), expected.size());
        EXPECT_TRUE(import.committed.m_downloadedPatches.empty());
        // Versions met in the file are offered even without a URL or with the package
        // on disk; a release outside the table is not.
        EXPECT_EQ(observer.VersionItems(), (QStringList{u"2016"_s, u"2022_21H2"_s, u"All"_s,
                                                        u"WIN10_21H1"_s, u"WIN10_22H2"_s}));
        // The import reports no start: the window shows nothing new for it.
        EXPECT_EQ(observer.EventsStartingWith(u"Load"_s),
                  QStringList{u"LoadEnded Imported Completed"_s});
        EXPECT_TRUE(observer.Messages().isEmpty());
    }
}

TEST(ImportLoader, AnEmptyBoxReadsThePatchListFile)
{
    test::CatalogueFolder folder;
    WriteUrlsAndSizes(folder);
    test::RecordingObserver observer;
    // Nothing to read yet: said so, and nothing changes on screen.
    Import import = RunImport(folder, observer, QString());
    EXPECT_EQ(import.outcome, LoadOutcome::DatabaseNotFound);
    EXPECT_EQ(observer.Messages().size(), 1);
    EXPECT_FALSE(import.handedOver);
    EXPECT_EQ(observer.EventsStartingWith(u"Load"_s),
              QStringList{u"LoadEnded Imported DatabaseNotFound"_s});

    // A true result would mean that the folder could not be made ready, so false is the success
    // case.
    ASSERT_FALSE(EnsurePrivateFolder(folder.settings.plainFolder));
    test::WriteBytes(PlainCopyPath(folder.settings, DatabaseFile::Win10Patches), ImportFixture());
    // The first observer still holds the message of the failed load, so the second load gets its
    // own.
    test::RecordingObserver second;
    import = RunImport(folder, second, QString());
    EXPECT_EQ(import.outcome, LoadOutcome::Completed);
    // One row more than in the test above: no package is placed on disk here, so KB1005 is listed
    // as well.
    EXPECT_EQ(second.Rows().size(), 7u);
}

TEST(ImportLoader, AnUnreadableFileIsReportedByName)
{
    test::CatalogueFolder folder;
    WriteUrlsAndSizes(folder);
    // The folder exists but cannot be read as a file, so checking for existence would not be
    // enough; both paths must end alike.
    for (const QString& path : {folder.Root() + u"/missing.ini"_s, folder.Root() /* a folder */}) {
        test::RecordingObserver observer;
        const Import import = RunImport(folder, observer, path);
        EXPECT_EQ(import.outcome, LoadOutcome::DatabaseNotFound);
        ASSERT_EQ(observer.Messages().size(), 1);
        EXPECT_TRUE(observer.Messages().front().contains(path));
        EXPECT_TRUE(observer.Rows().empty());
        EXPECT_FALSE(import.handedOver);
    }
    // A readable file without one import line is a load with no rows, not an error.
    const QString other = folder.Root() + u"/other.txt"_s;
    test::WriteBytes(other, "just some text\n");
    test::RecordingObserver observer;
    EXPECT_EQ(RunImport(folder, observer, other).outcome, LoadOutcome::Completed);
    EXPECT_TRUE(observer.Messages().isEmpty());
}

} // namespace
} // namespace patchwell
