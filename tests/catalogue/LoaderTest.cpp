#include "CatalogueFixture.h"
#include "ConsoleServer.h"
#include "RecordingObserver.h"
#include "catalogue/DatabaseText.h"
#include "catalogue/OsPatchLoader.h"

#include "platform/PrivateProfile.h"
#include "transfer/RemoteSize.h"
#include <QSet>

#include <QDir>

#include <thread>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct LoadResult
{
    LoadOutcome outcome;
    PatchCatalogue catalogue;
    bool modeChosen;
};

LoadResult Load(const Settings& settings, EngineObserver& observer,
                LoadPurpose purpose = LoadPurpose::ListCatalogue, std::stop_token stop = {})
{
    LoadResult result{LoadOutcome::Failed, {}, true};
    std::atomic<bool> modeChosen = true;
    OsPatchLoader loader(
        settings, observer, stop,
        [&](PatchCatalogue&& loaded, LoadPurpose) {
            result.catalogue = std::move(loaded);
            return true;
        },
        modeChosen);
    result.outcome = loader.LoadOsPatchDatabase(purpose);
    result.modeChosen = modeChosen;
    return result;
}

struct ExpectedRow
{
    const char16_t* osBit;
    const char16_t* osVersion;
    const char16_t* kb;
    const char16_t* sizeText;
    const char16_t* sizeBytes;
    const char16_t* severity;
    const char16_t* description;
};

TEST(OsPatchLoader, FixtureRowsInOrder)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    // Downloaded already, with the size the cache gives: recorded, not listed.
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    folder.PlacePackage(u"KB9001"_s, u"WIN11_23H2_X64"_s, u"kb9001.msu"_s, 11000);
    // The right name but another size: not downloaded.
    folder.PlacePackage(u"KB1005"_s, u"WIN10X6422H2"_s, u"kb1005-x64.msu"_s, 3999);

    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer);
    ASSERT_EQ(result.outcome, LoadOutcome::Completed);
    EXPECT_FALSE(result.modeChosen);

    const ExpectedRow expected[] = {
        // Before the first header the version is empty.
        {u"X64", u"WIN10_", u"KB0001", u"0 KB", u"1000", u"Critical", u"Before any header"},
        {u"X86", u"WIN10_22H2", u"KB1001", u"1024 KB", u"1049599", u"Critical", u"Cumulative 22H2"},
        {u"X64", u"WIN11_22H2", u"KB1001", u"1 MB", u"1049600", u"Critical", u"Cumulative 22H2"},
        // An empty field moves the values one place to the left.
        {u"X64", u"WIN10_22H2", u"KB1002", u"2 KB", u"3000", u"Important", u""},
        // An unknown header keeps the previous version.
        {u"X64", u"WIN10_22H2", u"KB1005", u"3 KB", u"4000", u"Moderate",
         u"Under an unknown header"},
        {u"X64", u"WIN11_21H2", u"KB2001", u"4 KB", u"5000", u"Critical", u"Update for 21H2"},
        {u"X64", u"2022_21H2", u"KB3001", u"5 KB", u"6000", u"Critical", u"Server 2022 a"},
        {u"X64", u"2022_21H2", u"KB3002", u"6 KB", u"7000", u"Important", u"Server 2022 b"},
        // The line that mentions "[2016]" became a header.
        {u"X64", u"2016", u"KB4002", u"8 KB", u"9000", u"Critical", u"Server 2016"},
        {u"X64", u"LTSB_1607", u"KB5001", u"9 KB", u"10000", u"Critical", u"LTSB"},
        // The OS-versions database: names in key order, serials going on.
        {u"X86", u"Server_2012_X86", u"KB9001", u"11 KB", u"12000", u"Critical",
         u"OS versions patch one"},
        {u"X86", u"WIN10_22H2", u"KB9001", u"2 MB", u"2621440", u"Critical",
         u"OS versions patch one"},
        // An empty address is a row of unknown size.
        {u"X86", u"Server_2012_X86", u"KB9002", u"0 KB", u"0", u"Important",
         u"Null and empty addresses"},
        {u"X64", u"WIN11_23H2_X64", u"KB9003", u"12 KB", u"13000", u"Low", u"Repeated line"},
        {u"X64", u"WIN11_23H2_X64", u"KB9003", u"12 KB", u"13000", u"Low",
         u"Repeated line with another description"},
    };
    const auto rows = observer.Rows();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const QStringList& row = rows[i];
        ASSERT_EQ(row.size(), 11);
        EXPECT_EQ(row[0], QString::number(i + 1));
        EXPECT_EQ(row[1], QString::fromUtf16(expected[i].osBit));
        EXPECT_EQ(row[2], QString::fromUtf16(expected[i].osVersion));
        EXPECT_EQ(row[3], QString::fromUtf16(expected[i].kb));
        EXPECT_EQ(row[4], QString());
        EXPECT_EQ(row[5], QString::fromUtf16(expected[i].severity));
        EXPECT_EQ(row[6], QString::fromUtf16(expected[i].sizeText));
        EXPECT_EQ(row[8], QString::fromUtf16(expected[i].description));
        EXPECT_EQ(row[10], QString::fromUtf16(expected[i].sizeBytes));
    }
    EXPECT_EQ(rows[0][9], u"127.0.0.1:9/packages/kb0001-x64.msu"_s);
    EXPECT_EQ(rows[10][9], u"127.0.0.1:9/packages/kb9001-2012.msu"_s);
    EXPECT_EQ(rows[12][9], QString());

    const PatchCatalogue& catalogue = result.catalogue;
    // The first ten rows are numbered rows, the others are filed by OS version name.
    ASSERT_EQ(catalogue.m_listed.size(), 10u);
    for (std::size_t i = 0; i < catalogue.m_listed.size(); ++i) {
        EXPECT_EQ(catalogue.m_listed.Serial(i), int(i) + 1);
        EXPECT_EQ(PatchRowTexts(int(i) + 1, catalogue.m_listed.Entry(i)), rows[i]);
    }
    EXPECT_EQ(catalogue.m_patchesByOsVersion.at(u"Server_2012_X86"_s).size(), 2u);
    EXPECT_EQ(catalogue.m_patchesByOsVersion.at(u"WIN11_23H2_X64"_s).size(), 2u);
    for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
        for (const PatchEntry& entry : entries) {
            EXPECT_TRUE(entry.osVersion.isEmpty());
            EXPECT_EQ(entry.fileSizeBytes, 0);
        }
    }

    ASSERT_EQ(catalogue.m_downloadedPatches.size(), 2u);
    const PatchEntry& downloaded = catalogue.m_downloadedPatches.at(
        {u"http://127.0.0.1:9/packages/kb1001-x64.msu"_s, u"KB1001/WIN10X6422H2/kb1001-x64.msu"_s});
    EXPECT_EQ(downloaded.osVersion, u"WIN10_22H2"_s);
    EXPECT_EQ(downloaded.fileSizeBytes, 2048);
    const PatchEntry& fromVersions = catalogue.m_downloadedPatches.at(
        {u"https://127.0.0.1:9/packages/kb9001.msu"_s, u"KB9001/WIN11_23H2_X64/kb9001.msu"_s});
    EXPECT_EQ(fromVersions.osVersion, u"WIN11_23H2_X64"_s);
    EXPECT_EQ(fromVersions.fileSizeBytes, 11000);

    // "NULL" under a numbered key is no name; "2022_22H2" had no address.
    std::vector<QString> names;
    for (const auto& [name, unused] : catalogue.m_osVersionNames)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<QString>{u"2016"_s, u"2022_21H2"_s, u"LTSB_1607"_s,
                                           u"Server_2012_X86"_s, u"WIN10_21H2"_s, u"WIN10_22H2"_s,
                                           u"WIN11_22H2"_s, u"WIN11_23H2_X64"_s}));
    EXPECT_EQ(observer.VersionItems().size(), 9);
    EXPECT_EQ(observer.BitItems(), (QStringList{u"All"_s, u"X64"_s, u"X86"_s}));

    // A load of its own: started, rows, the filters' choices, then its end.
    EXPECT_EQ(observer.Events().front(), u"RowsReset"_s);
    EXPECT_EQ(observer.EventsStartingWith(u"Load"_s),
              (QStringList{u"LoadStarted Windows"_s, u"LoadEnded Windows Completed"_s}));
    EXPECT_LT(observer.Events().indexOf(u"VersionNamesKnown"_s),
              observer.Events().indexOf(u"LoadEnded Windows Completed"_s));

    // The unknown size was asked for and stored as 0.
    EXPECT_EQ(PrivateProfile::ReadString(SizeCachePath(folder.settings), u"KB9002",
                                         u"Server_2012_X86", u"missing"_s),
              u"0"_s);
}

TEST(OsPatchLoader, BulkRecordsOnlyWhatIsDownloaded)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    folder.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer, LoadPurpose::FindDownloaded);
    EXPECT_EQ(result.outcome, LoadOutcome::Completed);
    EXPECT_TRUE(observer.Rows().empty());
    EXPECT_TRUE(result.catalogue.m_listed.empty());
    EXPECT_EQ(result.catalogue.m_downloadedPatches.size(), 1u);
    // A step of the downloaded listing reports no start and no end of its own.
    EXPECT_TRUE(observer.EventsStartingWith(u"Load"_s).isEmpty());
    EXPECT_FALSE(result.modeChosen);
}

TEST(OsPatchLoader, MissingPatchList)
{
    for (const LoadPurpose purpose : {LoadPurpose::ListCatalogue, LoadPurpose::FindDownloaded}) {
        test::CatalogueFolder folder;
        test::RecordingObserver observer;
        const LoadResult result = Load(folder.settings, observer, purpose);
        EXPECT_EQ(result.outcome, LoadOutcome::DatabaseNotFound);
        EXPECT_EQ(observer.Messages(), QStringList{u"Database not found"_s});
        EXPECT_TRUE(observer.HasEvent(purpose == LoadPurpose::FindDownloaded
                                          ? u"LoadEnded Downloaded DatabaseNotFound"_s
                                          : u"LoadEnded Windows DatabaseNotFound"_s));
        EXPECT_TRUE(observer.VersionItems().isEmpty());
        EXPECT_FALSE(result.modeChosen);
    }
}

// Every line of a patch list is a row of its own key; what the loader makes of the list.
QByteArray UrlDatabaseFor(const QByteArray& patchList)
{
    QByteArray urls;
    for (const QByteArray& line : patchList.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        const qsizetype comma = line.indexOf(',');
        if (equals < 0 || comma < equals)
            continue;
        const QByteArray kb = line.mid(equals + 1, comma - equals - 1);
        urls += "[" + kb + "]\nWIN10X6422H2=http://127.0.0.1:9/" + kb + ".msu\n";
    }
    return urls;
}

std::vector<QStringList> RowsOf(const QByteArray& patchList, const QByteArray& urls)
{
    test::CatalogueFolder folder;
    folder.WriteDatabase(DatabaseFile::Win10Patches, patchList);
    folder.WriteDatabase(DatabaseFile::Win10Urls, urls);
    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer);
    EXPECT_EQ(result.outcome, LoadOutcome::Completed);
    return observer.Rows();
}

TEST(OsPatchLoader, LineEndsAndLongLines)
{
    const QByteArray lf = "[22H2]\n1=KB1,S,B,One\n2=KB2,S,B,Two\n";
    const QByteArray urls = UrlDatabaseFor(lf);
    const auto expected = RowsOf(lf, urls);
    ASSERT_EQ(expected.size(), 2u);
    QByteArray crOnly = lf;
    crOnly.replace('\n', '\r');
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    EXPECT_EQ(RowsOf(crOnly, urls), expected);
    EXPECT_EQ(RowsOf(crlf, urls), expected);
    // Truncated in the middle of its last line.
    EXPECT_EQ(RowsOf(lf.left(lf.size() - 3), urls).back()[8], u"T"_s);

    // A description of 100,000 characters is one field of one row.
    const QByteArray longText(100000, 'd');
    const auto longRows = RowsOf("[22H2]\n1=KB1,S,B," + longText + "\n", urls);
    ASSERT_EQ(longRows.size(), 1u);
    EXPECT_EQ(longRows[0][8].size(), 100000);
    // A long line with many commas is not read as pieces that look like patch lines.
    QByteArray piecesOfPatchLines = "[22H2]\n";
    for (int i = 0; i < 2000; ++i)
        piecesOfPatchLines += "x=KB1,S,B,";
    EXPECT_TRUE(RowsOf(piecesOfPatchLines + "\n", urls).empty());
}

TEST(OsPatchLoader, LongKbArticleNamesItsOwnSection)
{
    // Cut to 19 characters these would both name the section of the first.
    const QByteArray list = "[2019]\n1=KB1234567890123456789A,S,B,First\n"
                            "2=KB1234567890123456789B,S,B,Second\n";
    const QByteArray urls = "[KB1234567890123456789B]\n2019X64=http://127.0.0.1:9/b.msu\n";
    const auto rows = RowsOf(list, urls);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], u"KB1234567890123456789B"_s);
    EXPECT_EQ(rows[0][8], u"Second"_s);
}

TEST(OsPatchLoader, BadDatabasesLoadWhatCanBeLoaded)
{
    QByteArray noise(64 * 1024, '\0');
    quint32 state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    QByteArray commas;
    for (int i = 0; i < 40; ++i)
        commas += QByteArray(i, ',') + "1=KB1,S,B,D" + QByteArray(40 - i, ',') + "\n";
    const QByteArray duplicated = "[2019]\n1=KB1,S,B,D\n[2019]\n1=KB1,S,B,D\n";
    const QByteArray duplicatedUrls = "[KB1]\n2019X64=http://127.0.0.1:9/"
                                      "first.msu\n[KB1]\n2019X64=http://127.0.0.1:9/second.msu\n";

    // Whether each input reads as a catalogue: noise, and text without a section, do not.
    const std::pair<QByteArray, bool> inputs[] = {
        {QByteArray(), true}, {noise, false}, {commas, false}, {QByteArray(100000, ','), false}};
    for (const auto& [input, catalogue] : inputs) {
        for (const QByteArray& urls : {QByteArray(), input, UrlDatabaseFor(input)}) {
            test::CatalogueFolder folder;
            folder.WriteDatabase(DatabaseFile::Win10Patches, input);
            folder.WriteDatabase(DatabaseFile::Win10Urls, urls);
            folder.WriteDatabase(DatabaseFile::OsVersions, input);
            folder.WriteDatabase(DatabaseFile::OsVersionUrls, input);
            test::RecordingObserver observer;
            EXPECT_EQ(Load(folder.settings, observer).outcome,
                      catalogue ? LoadOutcome::Completed : LoadOutcome::DatabaseNotFound);
            EXPECT_TRUE(observer.Rows().empty());
            EXPECT_EQ(observer.Messages().join(u'\n').contains(u"with this key: "_s), !catalogue)
                << observer.Messages().join(u'\n').toStdString();
        }
    }

    // The same section twice: the first one counts, in both files, and both lines load.
    const auto rows = RowsOf(duplicated, duplicatedUrls);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][9], u"http://127.0.0.1:9/first.msu"_s);
}

TEST(OsPatchLoader, OsVersionCountIsBoundedByTheFile)
{
    test::CatalogueFolder folder;
    folder.WriteDatabase(DatabaseFile::Win10Patches, "");
    folder.WriteDatabase(DatabaseFile::OsVersions,
                         "[OsVersions]\ncount=2147483647\n1=First\n3000000=Far\n");
    folder.WriteDatabase(DatabaseFile::OsVersionUrls, "");
    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer);
    EXPECT_EQ(result.outcome, LoadOutcome::Completed);
    EXPECT_TRUE(result.catalogue.m_osVersionNames.contains(u"First"_s));
    EXPECT_TRUE(result.catalogue.m_osVersionNames.contains(u"Far"_s));
}

TEST(OsPatchLoader, TheLargestCountAndKeyLoadAtOnce)
{
    test::CatalogueFolder folder;
    folder.WriteDatabase(DatabaseFile::Win10Patches, "");
    folder.WriteDatabase(DatabaseFile::OsVersions,
                         "[OsVersions]\ncount=2147483647\n2147483647=Last\n2=Second\n"
                         "02=Padded\n3=NULL\n[Other]\n4=Elsewhere\n");
    folder.WriteDatabase(DatabaseFile::OsVersionUrls, "");
    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer);
    EXPECT_EQ(result.outcome, LoadOutcome::Completed);
    std::vector<QString> names;
    for (const auto& [name, unused] : result.catalogue.m_osVersionNames)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<QString>{u"Last"_s, u"Second"_s}));
}

TEST(PresentNumberedKeys, TheKeysAWalkOfOneToCountFinds)
{
    const auto document = IniDocument::Parse("[S]\n5=a\n1=b\n05=c\n+2=d\nX3=e\nx7=f\n 9 =g\n"
                                             "0=h\n2147483647=i\n99999999999=j\n-4=k\n");
    EXPECT_EQ(PresentNumberedKeys(*document, u"s", {}, 2147483647),
              (std::vector<int>{1, 5, 9, 2147483647}));
    EXPECT_EQ(PresentNumberedKeys(*document, u"S", {}, 5), (std::vector<int>{1, 5}));
    EXPECT_EQ(PresentNumberedKeys(*document, u"S", u"x", 100), (std::vector<int>{3, 7}));
    EXPECT_TRUE(PresentNumberedKeys(*document, u"S", {}, 0).empty());
    EXPECT_TRUE(PresentNumberedKeys(*document, u"T", {}, 10).empty());
    // The same numbers as the walk, on a small count.
    std::vector<int> walked;
    for (int i = 1; i <= 12; ++i) {
        if (document->Value(u"S", QString::number(i)))
            walked.push_back(i);
    }
    EXPECT_EQ(PresentNumberedKeys(*document, u"S", {}, 12), walked);
}

TEST(OsPatchLoader, NoCountNoVersions)
{
    test::CatalogueFolder folder;
    folder.WriteDatabase(DatabaseFile::Win10Patches, "");
    folder.WriteDatabase(DatabaseFile::OsVersions, "[OsVersions]\n1=First\n[DATA]\n1=KB1,S,B,D\n");
    folder.WriteDatabase(DatabaseFile::OsVersionUrls, "[KB1]\nFirst=http://127.0.0.1:9/a.msu\n");
    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer);
    EXPECT_TRUE(result.catalogue.m_osVersionNames.empty());
    EXPECT_TRUE(observer.Rows().empty());
}

// Sizes not in the cache come from a real server on this machine.
TEST(OsPatchLoader, SizeCacheMissAsksTheServer)
{
    ConsoleServer server({});
    ASSERT_TRUE(server.Start()) << server.Error();
    const QByteArray authority = QByteArray::fromStdString(server.Authority());

    test::CatalogueFolder folder;
    folder.WriteDatabase(DatabaseFile::Win10Patches, "[2019]\n1=KB1,S,B,D\n");
    folder.WriteDatabase(DatabaseFile::Win10Urls,
                         "[KB1]\n2019X64=http://" + authority + "/packages/a.msu?size=5000\n");
    folder.WriteDatabase(DatabaseFile::OsVersions,
                         "[OsVersions]\ncount=1\n1=V_X64\n[DATA]\n1=KB2,S,B,D\n");
    // No scheme: "https://" first, which a plain-HTTP server refuses, then "http://".
    folder.WriteDatabase(DatabaseFile::OsVersionUrls,
                         "[KB2]\nV_X64=" + authority + "/packages/b.msu?size=2621440\n");

    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer);
    ASSERT_EQ(result.outcome, LoadOutcome::Completed);
    const auto rows = observer.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][6], u"4 KB"_s);
    EXPECT_EQ(rows[0][10], u"5000"_s);
    EXPECT_EQ(rows[1][6], u"2 MB"_s);
    EXPECT_EQ(rows[1][9], QString::fromLatin1(authority + "/packages/b.msu?size=2621440"));
    const QString cache = SizeCachePath(folder.settings);
    EXPECT_EQ(PrivateProfile::ReadString(cache, u"KB1", u"2019X64", {}), u"5000"_s);
    EXPECT_EQ(PrivateProfile::ReadString(cache, u"KB2", u"V_X64", {}), u"2621440"_s);

    // The second load takes both from the cache.
    const int asked = server.RequestCount("/packages/a.msu");
    EXPECT_EQ(asked, 1);
    test::RecordingObserver again;
    Load(folder.settings, again);
    EXPECT_EQ(again.Rows(), rows);
    EXPECT_EQ(server.RequestCount("/packages/a.msu"), asked);
}

// Sizes cached, answered (the later ones sooner), refused, dropped and never answered, in
// one load: the rows, their order and the sizes stored are those of one query at a time.
TEST(OsPatchLoader, ConcurrentSizeQueriesKeepTheOrderAndTheStoredSizes)
{
    ConsoleServer server({});
    ASSERT_TRUE(server.Start()) << server.Error();
    const QByteArray authority = QByteArray::fromStdString(server.Authority());

    struct Case
    {
        const char* query;     // what the server is asked for with the address
        std::int64_t cached;   // -1: not in the cache
        std::int64_t expected; // the size shown and stored
    };
    const Case kinds[] = {
        {"size=7", 1000, 1000},           // cached: not asked
        {"size=2000&latency=", -1, 2000}, // answered, latency appended below
        {"size=10&fault=404", -1, 0},
        {"size=10&fault=500", -1, 0},
        {"size=10&fault=drop", -1, 10}, // the headers came: the size is known
                                        // {"size=10&fault=hang", -1, 0},
        {"size=3000", 0, 3000},         // a 0 in the cache is asked again
    };
    constexpr int kCount = 28;
    QByteArray patches = "[2019]\n";
    QByteArray urls;
    QByteArray cache;
    std::vector<std::int64_t> expected;
    for (int i = 0; i < kCount; ++i) {
        const Case& kind = kinds[i % std::size(kinds)];
        const QByteArray kb = "KB" + QByteArray::number(i);
        patches += QByteArray::number(i) + "=" + kb + ",S,B,D" + QByteArray::number(i) + "\n";
        QByteArray query = kind.query;
        if (query.endsWith("latency="))
            query += QByteArray::number((kCount - i) * 10);
        urls += "[" + kb + "]\n2019X64=http://" + authority + "/packages/p" +
                QByteArray::number(i) + ".msu?" + query + "\n";
        if (kind.cached >= 0)
            cache += "[" + kb + "]\n2019X64=" + QByteArray::number(kind.cached) + "\n";
        expected.push_back(kind.expected);
    }
    test::CatalogueFolder folder;
    folder.settings.minSpeedTime = 1; // a query that hangs fails after a second
    folder.WriteDatabase(DatabaseFile::Win10Patches, patches);
    folder.WriteDatabase(DatabaseFile::Win10Urls, urls);
    test::WriteBytes(SizeCachePath(folder.settings), cache);
    // Scheme-less: "https://" first, which this plain server refuses, then "http://". Each
    // line twice, once more in other letter case: the same entry again, neither listed nor
    // asked for.
    folder.WriteDatabase(DatabaseFile::OsVersions, "[OsVersions]\ncount=1\n1=V_X64\n[DATA]\n"
                                                   "1=KBv,S,B,Dv\n2=KBv,S,B,Dv\n"
                                                   "3=KBw,S,B,Dw\n4=KBw,S,B,Dw\n"
                                                   "5=kbV,S,B,dV\n");
    folder.WriteDatabase(DatabaseFile::OsVersionUrls,
                         "[KBv]\nV_X64=" + authority + "/packages/v.msu?size=4242&latency=50\n" +
                             "[KBw]\nV_X64=" + authority + "/packages/w.msu?fault=404\n");

    test::RecordingObserver observer;
    const LoadResult result = Load(folder.settings, observer);
    ASSERT_EQ(result.outcome, LoadOutcome::Completed);
    const auto rows = observer.Rows();
    ASSERT_EQ(rows.size(), std::size_t(kCount + 2));
    const QString cachePath = SizeCachePath(folder.settings);
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const QString kb = u"KB"_s + QString::number(i);
        EXPECT_EQ(rows[std::size_t(i)][0], QString::number(i + 1));
        EXPECT_EQ(rows[std::size_t(i)][3], kb);
        EXPECT_EQ(rows[std::size_t(i)][6], FormatSizeText(expected[std::size_t(i)]));
        EXPECT_EQ(rows[std::size_t(i)][10], QString::number(expected[std::size_t(i)]));
        EXPECT_EQ(PrivateProfile::ReadString(cachePath, kb, u"2019X64", u"missing"_s),
                  QString::number(expected[std::size_t(i)]));
    }
    EXPECT_EQ(rows[kCount][3], u"KBv"_s);
    EXPECT_EQ(rows[kCount][10], u"4242"_s);
    EXPECT_EQ(rows[kCount + 1][3], u"KBw"_s);
    EXPECT_EQ(rows[kCount + 1][10], u"0"_s);
    EXPECT_EQ(PrivateProfile::ReadString(cachePath, u"KBv", u"V_X64", {}), u"4242"_s);
    EXPECT_EQ(PrivateProfile::ReadString(cachePath, u"KBw", u"V_X64", {}), u"0"_s);
    EXPECT_EQ(server.RequestCount("/packages/w.msu"), 1);
    EXPECT_EQ(server.RequestCount("/packages/p0.msu"), 0);

    // The sizes learnt are written in the order of the rows, as one query at a time did.
    const QByteArray written = test::ReadBytes(cachePath);
    qsizetype last = -1;
    for (int i = 0; i < kCount; ++i) {
        if (kinds[i % std::size(kinds)].cached >= 0)
            continue;
        const qsizetype at = written.indexOf("[KB" + QByteArray::number(i) + "]");
        EXPECT_GT(at, last) << i;
        last = at;
    }
}

// A stop in the middle of the queries ends the load at once; the size cache keeps what it
// held and what was learnt, and nothing that was not.
TEST(OsPatchLoader, AStopReachesTheQueriesInFlight)
{
    ConsoleServer server({});
    ASSERT_TRUE(server.Start()) << server.Error();
    const QByteArray authority = QByteArray::fromStdString(server.Authority());

    // Twice the rows one batch holds, so that a full batch is shown whatever the timing:
    // the sizes of the rows shown were learnt before the stop.
    constexpr int kFast = 2 * int(RowBatch::kMaxRows);
    constexpr int kHanging = 10;
    QByteArray patches = "[2019]\n";
    QByteArray urls;
    for (int i = 0; i < kFast + kHanging; ++i) {
        const QByteArray kb = "KB" + QByteArray::number(i);
        patches += QByteArray::number(i) + "=" + kb + ",S,B,D\n";
        urls += "[" + kb + "]\n2019X64=http://" + authority + "/packages/s" +
                QByteArray::number(i) + ".msu?" +
                (i < kFast ? "size=" + QByteArray::number(5000 + i) : "fault=hang") + "\n";
    }
    test::CatalogueFolder folder;
    folder.settings.minSpeedTime = 600; // only the stop can end a hanging query
    folder.WriteDatabase(DatabaseFile::Win10Patches, patches);
    folder.WriteDatabase(DatabaseFile::Win10Urls, urls);
    const QByteArray cache = "[KBother]\nX=123\n";
    test::WriteBytes(SizeCachePath(folder.settings), cache);

    test::RecordingObserver observer;
    std::stop_source stop;
    std::atomic<bool> done = false;
    LoadResult result{};
    std::thread load([&] {
        result = Load(folder.settings, observer, LoadPurpose::ListCatalogue, stop.get_token());
        done = true;
    });
    const bool asked = test::WaitFor([&] {
        if (observer.Rows().size() < RowBatch::kMaxRows)
            return false;
        for (int i = kFast; i < kFast + kHanging; ++i) {
            if (server.RequestCount("/packages/s" + std::to_string(i) + ".msu") == 0)
                return false;
        }
        return true;
    });
    stop.request_stop();
    EXPECT_TRUE(asked);
    const bool ended = test::WaitFor([&] { return done.load(); });
    if (!ended)
        server.Stop();
    load.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(result.outcome, LoadOutcome::Stopped);

    const QString cachePath = SizeCachePath(folder.settings);
    EXPECT_EQ(PrivateProfile::ReadString(cachePath, u"KBother", u"X", {}), u"123"_s);
    // Every size answered before the stop is kept: those of the rows shown for certain; a
    // fast query still in flight at the stop may be missing, a hanging one always is.
    const auto rows = observer.Rows();
    QSet<QString> shown;
    for (const QStringList& row : rows)
        shown.insert(row[3]);
    ASSERT_GE(shown.size(), qsizetype(RowBatch::kMaxRows));
    for (int i = 0; i < kFast + kHanging; ++i) {
        SCOPED_TRACE(i);
        const QString kb = u"KB"_s + QString::number(i);
        const QString stored = PrivateProfile::ReadString(cachePath, kb, u"2019X64", u"missing"_s);
        if (i >= kFast)
            EXPECT_EQ(stored, u"missing"_s);
        else if (shown.contains(kb))
            EXPECT_EQ(stored, QString::number(5000 + i));
        else
            EXPECT_TRUE(stored == QString::number(5000 + i) || stored == u"missing"_s);
    }
    // Nothing shown after the stop but rows in order.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][0], QString::number(i + 1));
}

TEST(OsPatchLoader, ExceptionEndsTheLoadLikeAnEnd)
{
    test::CatalogueFolder folder;
    folder.WriteFixtureDatabases();
    test::RecordingObserver observer;
    observer.onRowsAppended = [](const std::vector<QStringList>&) { throw std::bad_alloc(); };
    const LoadResult result = Load(folder.settings, observer);
    EXPECT_EQ(result.outcome, LoadOutcome::Failed);
    EXPECT_FALSE(result.modeChosen);
    EXPECT_TRUE(observer.HasEvent(u"LoadEnded Windows Failed"_s));
    // What was built so far is handed over.
    EXPECT_FALSE(result.catalogue.m_listed.empty());
}

} // namespace
} // namespace patchwell
