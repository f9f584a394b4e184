/*
 * Runs the third-party loader against database files in a temporary catalogue folder and checks
 * what it reports to the observer, what it commits and what outcome it returns. RunLoad ties these
 * together: it passes a commit callback that catches the loaded catalogue, so a test can compare
 * the rows shown with the data kept. The two load purposes are set against each other, since one
 * lists the updates and the other just records packages already on disk. The last tests cover
 * counts in the database that are far larger than the number of keys behind them.
 */
#include "catalogue/ThirdPartyLoader.h"
#include "CatalogueFixture.h"
#include "RecordingObserver.h"
#include "platform/PrivateProfile.h"
#include "transfer/DatabaseFetch.h"

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Writes the two MSTP fixtures (URLs on a port where nothing answers) and a size cache.
void WriteThirdPartyDatabases(const test::CatalogueFolder& folder)
{
    // The fixtures carry a {server} placeholder, which is filled in before the files are written
    // so that the loader sees complete addresses.
    const auto withServer = [](const char* name) {
        return test::CatalogueFolder::Fixture(QString::fromLatin1(name))
            .replace("{server}", "127.0.0.1:9");
    };
    folder.WriteDatabase(DatabaseFile::ThirdPartyApps, withServer("MSTP_5678.ini"));
    folder.WriteDatabase(DatabaseFile::ThirdPartyUrls, withServer("MSTP_1234.ini"));
    test::WriteBytes(SizeCachePath(folder.settings),
                     test::CatalogueFolder::Fixture(u"ThirdPartySize.ini"_s));
}

// Starts as Failed with an empty catalogue. If the loader never calls the commit callback,
// committed stays empty and a test can tell.
struct Load
{
    LoadOutcome outcome = LoadOutcome::Failed;
    PatchCatalogue committed;
};

Load RunLoad(const test::CatalogueFolder& folder, test::RecordingObserver& observer,
             LoadPurpose purpose, std::atomic<bool>& modeChosen)
{
    Load load;
    ThirdPartyLoader loader(
        folder.settings, observer, {},
        [&](PatchCatalogue&& loaded, LoadPurpose) {
            // Takes over the loaded catalogue by move, which is why the tests read it from the
            // returned Load.
            load.committed = std::move(loaded);
            return true;
        },
        modeChosen);
    load.outcome = loader.LoadThirdPartyCatalogue(purpose);
    return load;
}

TEST(ThirdPartyUrl, PrefixesOnlyAddressesWithoutAScheme)
{
    const struct
    {
        QString value;
        QString expected;
    } cases[] = {
        {u"host/a.msi"_s, u"http://host/a.msi"_s},
        {u"http://host/a.msi"_s, u"http://host/a.msi"_s},
        {u"HtTp://host/a.msi"_s, u"HtTp://host/a.msi"_s},
        {u"https://host/a.msi"_s, u"https://host/a.msi"_s},
        {u"HTTPS://host/a.msi"_s, u"HTTPS://host/a.msi"_s},
        {u"mirror?u=http://host/a.msi"_s, u"mirror?u=http://host/a.msi"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThirdPartyUrl(c.value), c.expected) << c.value.toStdString();
}

TEST(ThirdPartyUrl, ApplicationNamesStopAtTheirFirstHash)
{
    // Leading hashes are skipped and the name ends at the next one, so "##Firefox#browser" gives
    // Firefox and a text of hashes alone gives an empty name.
    EXPECT_EQ(ApplicationName(u"Firefox#browser#x"_s), u"Firefox"_s);
    EXPECT_EQ(ApplicationName(u"##Firefox#browser"_s), u"Firefox"_s);
    EXPECT_EQ(ApplicationName(u"###"_s), QString());
    EXPECT_EQ(ApplicationName(QString()), QString());
}

TEST(ThirdPartyLoader, ListsTheUpdatesOfEveryApplication)
{
    test::CatalogueFolder folder;
    WriteThirdPartyDatabases(folder);
    // The two packages part ways by size. BT-1 is recorded as downloaded, while BT-2 has 4,000
    // bytes on disk against the 5,000 shown in its row, and so is still listed.
    folder.PlacePackage(u"Beta Tool"_s, u"BT-1"_s, u"bt1.msi"_s, 4096);
    folder.PlacePackage(u"Beta Tool"_s, u"BT-2"_s, u"bt2.msi"_s, 4000);
    test::RecordingObserver observer;
    std::atomic<bool> modeChosen = true;

    const Load load = RunLoad(folder, observer, LoadPurpose::ListCatalogue, modeChosen);
    ASSERT_EQ(load.outcome, LoadOutcome::Completed);
    // A finished listing clears the flag that the test had set before the load.
    EXPECT_FALSE(modeChosen);

    const QString server = u"127.0.0.1:9/packages/tp/"_s;
    // Serials run from 1 without gaps across the applications, although the identifiers have some,
    // such as AE-4 and ZV-2. Nothing answers at the test address, so a size that has to be asked
    // for is listed as 0. BT-2 shows 4 KB because 5000 / 1024 is cut down to 4.
    const std::vector<QStringList> expected = {
        {u"1"_s,
         {},
         u"Alpha Editor"_s,
         u"AE-1"_s,
         {},
         u"Critical"_s,
         u"2 KB"_s,
         u"SB-1"_s,
         u"Four fields"_s,
         u"http://"_s + server + u"ae1.msi"_s,
         u"2048"_s},
        {u"2"_s,
         {},
         u"Alpha Editor"_s,
         u"AE-2"_s,
         {},
         u"Important"_s,
         u"0 KB"_s,
         u"SB-2"_s,
         {},
         u"http://"_s + server + u"ae2.msi"_s,
         u"0"_s},
        {u"3"_s,
         {},
         u"Alpha Editor"_s,
         u"AE-3"_s,
         {},
         u"Low"_s,
         u"0 KB"_s,
         u"SB-3"_s,
         u"Doubled commas"_s,
         u"http://"_s + server + u"ae3.msi"_s,
         u"0"_s},
        {u"4"_s,
         {},
         u"Alpha Editor"_s,
         u"AE-5"_s,
         {},
         u"Moderate"_s,
         u"0 KB"_s,
         u"SB-5"_s,
         u"Five"_s,
         u"https://"_s + server + u"ae5.msi"_s,
         u"0"_s},
        {u"5"_s,
         {},
         u"Beta Tool"_s,
         u"BT-2"_s,
         {},
         u"Low"_s,
         u"4 KB"_s,
         u"SB-B2"_s,
         u"On disk with another size"_s,
         u"http://"_s + server + u"bt2.msi"_s,
         u"5000"_s},
        {u"6"_s,
         {},
         u"Zeta Viewer"_s,
         u"ZV-1"_s,
         {},
         u"Critical"_s,
         u"0 KB"_s,
         u"SB-Z1"_s,
         u"Scheme-less address"_s,
         u"http://"_s + server + u"zv1.exe"_s,
         u"0"_s},
        {u"7"_s,
         {},
         u"Zeta Viewer"_s,
         u"ZV-3"_s,
         {},
         u"High"_s,
         u"0 KB"_s,
         u"SB-Z3"_s,
         u"Capital scheme"_s,
         u"HTTP://"_s + server + u"zv3.exe"_s,
         u"0"_s},
    };
    EXPECT_EQ(observer.Rows(), expected);

    const PatchCatalogue& catalogue = load.committed;
    EXPECT_EQ(catalogue.m_listed.size(), expected.size());
    ASSERT_EQ(catalogue.m_downloadedPatches.size(), 1u);
    const PatchEntry& onDisk = catalogue.m_downloadedPatches.begin()->second;
    EXPECT_EQ(onDisk.kbArticle, u"BT-1"_s);
    EXPECT_EQ(onDisk.osVersion, u"Beta Tool"_s);
    EXPECT_EQ(onDisk.fileSizeBytes, 4096);

    // Lonely App has no row above but is still offered as a choice, so the names come from the
    // list of applications and not from the rows.
    EXPECT_EQ(observer.VersionItems(), (QStringList{u"All"_s, u"Alpha Editor"_s, u"Beta Tool"_s,
                                                    u"Lonely App"_s, u"Zeta Viewer"_s}));
    EXPECT_EQ(observer.BitItems(), (QStringList{u"All"_s, u"X64"_s, u"X86"_s}));
    EXPECT_EQ(observer.VersionSelection(), u"All"_s);
    EXPECT_EQ(observer.EventsStartingWith(u"Load"_s),
              (QStringList{u"LoadStarted ThirdParty"_s, u"LoadEnded ThirdParty Completed"_s}));
    EXPECT_TRUE(observer.Messages().isEmpty());

    // The sizes asked for are kept, 0 included, so the next load asks again.
    EXPECT_EQ(PrivateProfile::ReadString(SizeCachePath(folder.settings), u"AE-2", u"Alpha Editor",
                                         u"absent"_s),
              u"0"_s);
}

TEST(ThirdPartyLoader, BulkRecordsWhatIsOnDiskAndListsNothing)
{
    test::CatalogueFolder folder;
    WriteThirdPartyDatabases(folder);
    // Both packages count as downloaded here, which gives the two records expected below.
    folder.PlacePackage(u"Beta Tool"_s, u"BT-1"_s, u"bt1.msi"_s, 4096);
    folder.PlacePackage(u"Alpha Editor"_s, u"AE-1"_s, u"ae1.msi"_s, 2048);
    test::RecordingObserver observer;
    std::atomic<bool> modeChosen = true;

    const Load load = RunLoad(folder, observer, LoadPurpose::FindDownloaded, modeChosen);
    ASSERT_EQ(load.outcome, LoadOutcome::Completed);
    EXPECT_TRUE(observer.Rows().empty());
    EXPECT_TRUE(load.committed.m_listed.empty());
    EXPECT_EQ(load.committed.m_downloadedPatches.size(), 2u);
    // "All" and the four application names: this purpose fills the choices too, though it lists no
    // rows.
    EXPECT_EQ(observer.VersionItems().size(), 5);
    EXPECT_TRUE(observer.EventsStartingWith(u"Load"_s).isEmpty());
    EXPECT_TRUE(modeChosen); // left to the rest of the bulk run
}

TEST(ThirdPartyLoader, NoApplicationsMeansDatabaseNotFoundInBothModes)
{
    // Three ways to have no applications: an entry without a count, a count of 0, and no file at
    // all, for which the empty array stands.
    for (const QByteArray& applications : {QByteArray("[Applications]\n1=Alpha Editor\n"),
                                           QByteArray("[Applications]\ncnt=0\n"), QByteArray()}) {
        for (const LoadPurpose purpose :
             {LoadPurpose::ListCatalogue, LoadPurpose::FindDownloaded}) {
            test::CatalogueFolder folder;
            if (applications.isEmpty())
                folder.RemoveDatabase(DatabaseFile::ThirdPartyApps);
            else
                folder.WriteDatabase(DatabaseFile::ThirdPartyApps, applications);
            test::RecordingObserver observer;
            std::atomic<bool> modeChosen = true;
            const Load load = RunLoad(folder, observer, purpose, modeChosen);
            EXPECT_EQ(load.outcome, LoadOutcome::DatabaseNotFound);
            EXPECT_EQ(observer.Messages(), QStringList{u"Database not found"_s});
            EXPECT_TRUE(observer.Rows().empty());
            EXPECT_TRUE(observer.VersionItems().isEmpty());
            // Finding downloads reports its end when it fails, under the name Downloaded, whereas
            // a successful run with that purpose sends no load event.
            EXPECT_EQ(observer.EventsStartingWith(u"LoadEnded"_s),
                      QStringList{purpose == LoadPurpose::FindDownloaded
                                      ? u"LoadEnded Downloaded DatabaseNotFound"_s
                                      : u"LoadEnded ThirdParty DatabaseNotFound"_s});
            // Cleared for both purposes. After a failure there is no rest of a bulk run to leave
            // it to.
            EXPECT_FALSE(modeChosen);
        }
    }
}

TEST(ThirdPartyLoader, AHugeCountEndsAtTheLastKeyPresent)
{
    test::CatalogueFolder folder;
    // Both counts are the largest signed 32-bit number with a single key behind each, so a loop
    // that tried each number up to the count would take far too long.
    folder.WriteDatabase(DatabaseFile::ThirdPartyApps,
                         "[Applications]\ncnt=2147483647\n1=Alpha Editor\n"
                         "[Alpha Editor]\ncnt=2147483647\nUPD1=AE-1,Low,SB-1,One\n");
    folder.WriteDatabase(DatabaseFile::ThirdPartyUrls,
                         "[AE-1]\nAlpha Editor=http://127.0.0.1:9/a.msi\n");
    test::RecordingObserver observer;
    std::atomic<bool> modeChosen = true;
    const Load load = RunLoad(folder, observer, LoadPurpose::ListCatalogue, modeChosen);
    EXPECT_EQ(load.outcome, LoadOutcome::Completed);
    EXPECT_EQ(observer.Rows().size(), 1u);
}

// Counts are walked over the numbered keys present: the largest numbers a count or a key
// can hold load at once, and the rows are those of walking 1..count.
TEST(ThirdPartyLoader, CountsWalkOnlyTheNumberedKeysPresent)
{
    // In the second case a key must be spelled as the walk would write it and lie within the
    // count. "01", "UPD02" and "UPD+3" are not such spellings, and 4 and UPD11 lie beyond the
    // counts 3 and 10. Case and outer spaces do not matter, so "upd1" and " UPD4 " are found, and
    // UPD10 comes after UPD4 because numbers are compared, not texts. In the first case a count
    // too large for 32 bits still reaches both keys.
    const struct
    {
        const char* what;
        QByteArray apps;
        QStringList identifiers; // column 3, top to bottom
    } cases[] = {
        {"largest count and largest keys",
         "[Applications]\ncnt=2147483647\n2147483647=Zeta#z\n"
         "[Zeta]\ncnt=99999999999\nUPD2147483647=Z-MAX,Low,SB,D\nUPD1=Z-1,Low,SB,D\n",
         {u"Z-1"_s, u"Z-MAX"_s}},
        {"numeric order, only the spelling the walk looks up",
         "[Applications]\ncnt=3\n3=Alpha\n01=Beta\n4=Gamma\n"
         "[Alpha]\ncnt=10\nUPD10=A-10,L,S,D\nUPD2=A-2,L,S,D\nupd1=A-1,L,S,D\n"
         "UPD02=A-02,L,S,D\nUPD11=A-11,L,S,D\nUPD+3=A-3,L,S,D\n UPD4 =A-4,L,S,D\n"
         "[Beta]\ncnt=1\nUPD1=B-1,L,S,D\n[Gamma]\ncnt=1\nUPD1=G-1,L,S,D\n",
         {u"A-1"_s, u"A-2"_s, u"A-4"_s, u"A-10"_s}},
        {"keys of another section do not count",
         "[Applications]\ncnt=2\n[Other]\n1=Alpha\n[Alpha]\ncnt=1\nUPD1=A-1,L,S,D\n",
         {}},
    };
    for (const auto& c : cases) {
        test::CatalogueFolder folder;
        folder.WriteDatabase(DatabaseFile::ThirdPartyApps, c.apps);
        QByteArray urls;
        // Identifiers that must not be listed get addresses as well, for all the applications. A
        // row that is absent is then absent because of its key, not for want of an address.
        for (const char* id :
             {"Z-1", "Z-MAX", "A-1", "A-2", "A-02", "A-3", "A-4", "A-10", "A-11", "B-1", "G-1"}) {
            urls += "[" + QByteArray(id) +
                    "]\nZeta=127.0.0.1:9/z.msi\nAlpha=127.0.0.1:9/a.msi\n"
                    "Beta=127.0.0.1:9/b.msi\nGamma=127.0.0.1:9/g.msi\n";
        }
        folder.WriteDatabase(DatabaseFile::ThirdPartyUrls, urls);
        test::RecordingObserver observer;
        std::atomic<bool> modeChosen = true;
        const Load load = RunLoad(folder, observer, LoadPurpose::ListCatalogue, modeChosen);
        // The last case also completes, with no rows: a positive count without numbered keys is
        // not treated as a missing database.
        EXPECT_EQ(load.outcome, LoadOutcome::Completed) << c.what;
        QStringList identifiers;
        for (const QStringList& row : observer.Rows())
            identifiers.append(row.value(3));
        EXPECT_EQ(identifiers, c.identifiers) << c.what;
    }
}

} // namespace
} // namespace patchwell
