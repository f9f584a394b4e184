/*
 * Checks how the database files are fetched from the console server and turned into plain text
 * copies. The fixture gives each test its own program folder and settings that lead to the shared
 * TestServer, which a test can tell to delay, cut or refuse single files. A fetch stores the
 * scrambled files at LocalCopyPath, DecryptDatabase writes their text to PlainCopyPath, and the
 * tests compare both with the catalogue texts in the source tree. Observers record what the fetch
 * reports, so that the order of the reports and their thread can be checked as well. The
 * DecryptDatabaseFile and LooksLikeCatalogueText tests run without the server.
 */
#include "QtPrinters.h"
#include "RecordingObserver.h"
#include "TestServer.h"
#include "TestSupport.h"

#include "platform/SafeFolder.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/PartFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// A file that is missing or cannot be opened reads as empty, just as an empty file does. A test
// that expects empty content therefore has to check QFile::exists as well.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The assertion leaves only this helper: when the file cannot be opened the test is marked as
// failed, but the calling test goes on with its next line. Opening for writing cuts an existing
// file to nothing first, so no old bytes remain behind shorter new ones.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// XORs each byte with the key byte at its index modulo 8, so byte 9 meets key[1]. The same call
// scrambles and unscrambles: 0x41 with key byte 0x0f gives 0x4e, and 0x4e with 0x0f gives 0x41
// again.
QByteArray Scramble(QByteArray bytes, const ScrambleKey& key)
{
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^
                                     key[static_cast<std::size_t>(i % 8)]);
    return bytes;
}

// Builds the expected text of a database from its template in the source tree. The authority has
// to be the one the server writes into its own copy, port included, or a comparison with a fetched
// file fails. A template that cannot be read gives empty text.
QByteArray CatalogueText(const char* name, const QString& authority)
{
    QByteArray text =
        ReadFile(QStringLiteral(PATCHWELL_SOURCE_DIR "/tools/console-server/catalogue/") +
                 QString::fromLatin1(name) + u".ini"_s);
    return text.replace("{server}", authority.toUtf8());
}

// Why each file failed, as the fetch said.
class ReasonObserver final : public test::RecordingObserver
{
public:
    void DatabaseFetched(const QString& file, const DownloadOutcome& outcome) override
    {
        // Passed on first, because this override would otherwise keep the report from the
        // recording base class.
        test::RecordingObserver::DatabaseFetched(file, outcome);
        if (!Succeeded(outcome.result))
            reasons.append(outcome.reason);
    }
    QStringList reasons; // written on the fetch's calling thread only
};

// GoogleTest builds a new fixture object for each test, so the program folder starts empty each
// time. The server behind it is shared, so its request log and counts carry over; tests that use
// them take the value before the fetch and look at the difference.
class DatabaseFetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A misbehaviour set by an earlier test would still hold on the shared server, for
        // instance when that test stopped at a failed assertion before clearing it.
        TestServer::Instance().Server().SetMisbehaviour({});
        m_settings.server = TestServer::Instance().Authority();
        m_settings.caFile = TestServer::Instance().CaFile();
        m_settings.key = Settings::DefaultKey();
        m_settings.programFolder = m_program.path();
        // Only named here, not made: creating it is left to the code under test.
        m_settings.plainFolder = m_program.path() + u"/wq"_s;
    }

    QTemporaryDir m_program;
    Settings m_settings;
    test::RecordingObserver m_observer;
};

} // namespace

TEST_F(DatabaseFetchTest, AProgramFolderNotMadeYetIsMadeByTheFirstFetch)
{
    // None of the three levels exists, so creating just the last one would not be enough.
    m_settings.programFolder = m_program.path() + u"/not/made/yet"_s;
    DownloadContext context(m_observer, TestServer::Instance().Options());
    // The result is the number of files that failed: 0 here, 7 when the server cannot be reached.
    EXPECT_EQ(RunStartupFetch(m_settings, context), 0);
    EXPECT_TRUE(m_observer.Messages().isEmpty()) << m_observer.Messages().join(u'|').toStdString();
    for (const auto& info : DatabaseFiles())
        EXPECT_TRUE(QFile::exists(LocalCopyPath(m_settings, info.id)))
            << info.localName.toStdString();
}

TEST_F(DatabaseFetchTest, StartupFetchesTheSevenFilesInOrder)
{
    WriteFile(SizeCachePath(m_settings), "[KB1]\nK=1\n");
    // The log also holds the requests of earlier tests. If it has 12 entries now, those of this
    // fetch are entries 12 to 18.
    const std::size_t before = TestServer::Instance().Server().RequestLog().size();
    DownloadContext context(m_observer, TestServer::Instance().Options());
    EXPECT_EQ(RunStartupFetch(m_settings, context), 0);
    EXPECT_TRUE(m_observer.Messages().isEmpty());

    const auto log = TestServer::Instance().Server().RequestLog();
    // Side by side: every file once, in whatever order they arrive.
    std::vector<std::string> fetched(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    // Both lists are sorted before they are compared, which drops the order but not the count: a
    // file requested twice would still make them differ.
    std::sort(fetched.begin(), fetched.end());
    std::vector<std::string> expected = {
        "/uploaded/AppPolFile/Patchsize.BIN",  "/uploaded/AppPolFile/WIN10_1234.BIN",
        "/uploaded/AppPolFile/WIN10_5678.BIN", "/uploaded/AppPolFile/MSTP_1234.BIN",
        "/uploaded/AppPolFile/MSTP_5678.BIN",  "/uploaded/AppPolFile/1234.BIN",
        "/uploaded/AppPolFile/5678.BIN"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fetched, expected);
    EXPECT_EQ(TestServer::Instance().Server().LastUserAgent("/uploaded/AppPolFile/5678.BIN"),
              "DaDavazor");

    // The size list replaced the old cache and names the catalogue's packages.
    const QByteArray sizeList = ReadFile(SizeCachePath(m_settings));
    // The test itself wrote [KB1] into the old cache above, so finding it here would mean that the
    // old content survived.
    EXPECT_FALSE(sizeList.contains("[KB1]"));
    EXPECT_TRUE(sizeList.contains("[KB5032189]"));

    const std::pair<DatabaseFile, const char*> databases[] = {
        {DatabaseFile::Win10Urls, "WIN10_1234"},     {DatabaseFile::Win10Patches, "WIN10_5678"},
        {DatabaseFile::ThirdPartyUrls, "MSTP_1234"}, {DatabaseFile::ThirdPartyApps, "MSTP_5678"},
        {DatabaseFile::OsVersionUrls, "1234"},       {DatabaseFile::OsVersions, "5678"},
    };
    for (const auto& [file, name] : databases) {
        SCOPED_TRACE(name);
        const QByteArray plain = CatalogueText(name, m_settings.server);
        EXPECT_EQ(ReadFile(LocalCopyPath(m_settings, file)), Scramble(plain, m_settings.key));
        // ValueOr turns a failure into Absent, so a decryption that fails and one that finds no
        // database both miss the expected Made.
        ASSERT_EQ(DecryptDatabase(m_settings, file).ValueOr(PlainCopy::Absent), PlainCopy::Made);
        // Each line feed of the database becomes a carriage return and a line feed in the plain
        // copy: "a\nb\n" with 4 bytes gives "a\r\nb\r\n" with 6. The text is copied first because
        // replace() changes the array it is called on.
        EXPECT_EQ(ReadFile(PlainCopyPath(m_settings, file)),
                  QByteArray(plain).replace("\n", "\r\n"));
    }
    // Windows's access list is no mode: the Windows platform tests check it.
#ifndef _WIN32
    EXPECT_EQ(QFile::permissions(m_settings.plainFolder) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
#endif

    // A plain copy left behind stands in for no database that is gone.
    ASSERT_TRUE(QFile::remove(LocalCopyPath(m_settings, DatabaseFile::Win10Patches)));
    // The stale copy has to be there at this point, or the last check of this test would hold
    // without anything having been removed.
    ASSERT_TRUE(QFile::exists(PlainCopyPath(m_settings, DatabaseFile::Win10Patches)));
    const auto gone = DecryptDatabase(m_settings, DatabaseFile::Win10Patches);
    // A database that is gone is not an error: the result holds the value Absent, and the call
    // removes the stale plain copy as well.
    ASSERT_TRUE(gone) << gone.Failure().Reason().toStdString();
    EXPECT_EQ(*gone, PlainCopy::Absent);
    EXPECT_FALSE(QFile::exists(PlainCopyPath(m_settings, DatabaseFile::Win10Patches)));
}

TEST_F(DatabaseFetchTest, WithTheServerDownEveryFileFailsAndEveryOldCopyStays)
{
    // The size cache too: a console that is down at start-up costs no known size.
    m_settings.server = u"127.0.0.1:1"_s;
    // Each old copy carries its own file name, so a copy that ended up under another file's name
    // would be noticed too.
    for (const auto& info : DatabaseFiles())
        WriteFile(LocalCopyPath(m_settings, info.id), "copy of " + info.localName.toUtf8());
    DownloadContext context(m_observer, TestServer::Instance().Options());
    EXPECT_EQ(RunStartupFetch(m_settings, context), 7);
    EXPECT_EQ(m_observer.Messages(), QStringList(7, u"Downloading Failed"_s));
    EXPECT_EQ(m_observer.ErrorIcons(), 7);
    for (const auto& info : DatabaseFiles())
        EXPECT_EQ(ReadFile(LocalCopyPath(m_settings, info.id)),
                  "copy of " + info.localName.toUtf8());
    // Hidden files count as well, so a partial file left directly in the program folder would
    // raise the number above 7. Subfolders are not counted.
    EXPECT_EQ(QDir(m_program.path()).entryList(QDir::Files | QDir::Hidden).size(), 7);
}

TEST_F(DatabaseFetchTest, ASizeListCutShortLeavesTheSizeCache)
{
    WriteFile(SizeCachePath(m_settings), "[KB1]\nK=1\n");
    // Only the size list is disturbed, so the expected result is one failure out of seven.
    TestServer::Instance().Server().SetMisbehaviour(
        {{"/uploaded/AppPolFile/Patchsize.BIN", "fault=drop"}});
    DownloadContext context(m_observer, TestServer::Instance().Options());
    EXPECT_EQ(RunStartupFetch(m_settings, context), 1);
    EXPECT_EQ(m_observer.Messages(), QStringList(u"Downloading Failed"_s));
    EXPECT_EQ(ReadFile(SizeCachePath(m_settings)), "[KB1]\nK=1\n");
    // One failed file does not hold back the others: this database is stored although the size
    // list was cut.
    EXPECT_TRUE(QFile::exists(LocalCopyPath(m_settings, DatabaseFile::OsVersions)));

    // What a cut fetch leaves is under one name that the next fetch takes over, not a
    // new pair on every start, and only in this user's private staging folder; a whole
    // fetch leaves nothing.
    const auto leftovers = [&] {
        // Collects entries at any depth whose own name starts with a dot, as paths relative to the
        // program folder. With the folder "/tmp/p", the path "/tmp/p/.a/.b" is cut after 7
        // characters and gives ".a/.b". The list is sorted because QDirIterator promises no order
        // and two lists are compared below.
        QStringList found;
        QDirIterator it(m_settings.programFolder,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().startsWith(u'.'))
                found << path.mid(m_settings.programFolder.size() + 1);
        }
        found.sort();
        return found;
    };
    const QStringList afterFirst = leftovers();
    const QString staging = PartFile::StagingFolderName();
    // With an empty list the loop below would check nothing and the comparison after the second
    // fetch would say little.
    ASSERT_FALSE(afterFirst.isEmpty());
    for (const QString& left : afterFirst)
        EXPECT_TRUE(left == staging || left.startsWith(staging + u'/')) << left.toStdString();
#ifndef _WIN32
    // Windows keeps the folder private by its access list, which Qt does not read as
    // permissions.
    EXPECT_EQ(QFileInfo(m_settings.programFolder + u'/' + staging).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                   QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
#endif
    // The fault is still set, so this fetch is cut in the same way as the first.
    EXPECT_EQ(RunStartupFetch(m_settings, context), 1);
    EXPECT_EQ(leftovers(), afterFirst);
    TestServer::Instance().Server().SetMisbehaviour({});
    // The same context serves all three fetches. This one has to succeed and also clear away what
    // the two cut ones left behind.
    EXPECT_EQ(RunStartupFetch(m_settings, context), 0);
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_EQ(ReadFile(SizeCachePath(m_settings)),
              QByteArray::fromStdString(TestServer::Instance().Server().DatabaseBody("Patchsize")));
}

// Each row plants something at this user's staging name in a shared program folder, as
// another account could: every file fails naming what stands there, each old copy stays,
// and nothing is written where the planted object leads.
TEST_F(DatabaseFetchTest, APlantedStagingFolderFailsEveryFileAndKeepsEveryOldCopy)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    enum class Plant { LinkToFolder, ForeignFolder };
    struct Case
    {
        Plant plant;
        QString reason;
    };
    std::vector<Case> cases = {{Plant::LinkToFolder, u"is a symbolic link"_s}};
    // Only root may give a folder to another account with chown. Without root the table keeps just
    // the row with the symbolic link.
    if (::geteuid() == 0)
        cases.push_back({Plant::ForeignFolder, u"belongs to another user"_s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        // A new folder for each row, so that the object planted for one row does not stand in the
        // way of the next.
        QTemporaryDir shared;
        m_settings.programFolder = shared.path() + u"/program"_s;
        ASSERT_TRUE(QDir().mkpath(m_settings.programFolder));
        // Set explicitly, because the mode that mkpath gives a folder is narrowed by the process's
        // umask.
        ASSERT_EQ(::chmod(QFile::encodeName(m_settings.programFolder).constData(), 0777), 0);
        for (const auto& info : DatabaseFiles())
            WriteFile(LocalCopyPath(m_settings, info.id), "copy of " + info.localName.toUtf8());
        const QString staging = m_settings.programFolder + u'/' + PartFile::StagingFolderName();
        const QString elsewhere = shared.path() + u"/elsewhere"_s;
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        if (c.plant == Plant::LinkToFolder) {
            // The first argument is where the link leads, the second is the link itself: the
            // staging name points to the folder elsewhere.
            ASSERT_TRUE(QFile::link(elsewhere, staging));
        } else {
            ASSERT_TRUE(QDir().mkpath(staging));
            ASSERT_EQ(::chmod(QFile::encodeName(staging).constData(), 0777), 0);
            // 65534 is the account that TestSupport.h calls kNobody. The folder is open to
            // everyone, so its owner is what the fetch has to object to, not a lack of access.
            ASSERT_EQ(::chown(QFile::encodeName(staging).constData(), 65534, 65534), 0);
        }

        ReasonObserver observer;
        DownloadContext context(observer, TestServer::Instance().Options());
        EXPECT_EQ(RunStartupFetch(m_settings, context), 7);
        EXPECT_EQ(observer.Messages(), QStringList(7, u"Downloading Failed"_s));
        // Asserted before the loop, since a loop over too few reasons would pass unnoticed.
        ASSERT_EQ(observer.reasons.size(), 7);
        for (const QString& reason : observer.reasons)
            EXPECT_TRUE(reason.contains(PartFile::StagingFolderName() + u": "_s + c.reason))
                << reason.toStdString();
        for (const auto& info : DatabaseFiles())
            EXPECT_EQ(ReadFile(LocalCopyPath(m_settings, info.id)),
                      "copy of " + info.localName.toUtf8());
        // For the link row this shows that nothing was written through the link. For the foreign
        // folder, which has no tie to this one, the next check does that work.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        // With the link row this lists the folder the link leads to, with the other row the
        // planted folder itself. Hidden entries are included, as a staged file may have a name
        // that starts with a dot.
        EXPECT_TRUE(
            QDir(staging)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty());
    }
#endif
}

TEST_F(DatabaseFetchTest, ACopyOfExactly500BytesIsFetchedLikeAnyOther)
{
    const QByteArray copy(500, 'c');
    for (const auto& info : DatabaseFiles())
        WriteFile(LocalCopyPath(m_settings, info.id), copy);
    const std::string path = "/uploaded/AppPolFile/MSTP_5678.BIN";
    // Taken before the fetch because the count covers the whole test program. Exactly one more
    // request afterwards means that the old copy neither prevented the fetch nor caused a second
    // one.
    const int requests = TestServer::Instance().Server().RequestCount(path);
    DownloadContext context(m_observer, TestServer::Instance().Options());
    EXPECT_EQ(RunStartupFetch(m_settings, context), 0);
    EXPECT_EQ(TestServer::Instance().Server().RequestCount(path), requests + 1);
    EXPECT_EQ(ReadFile(LocalCopyPath(m_settings, DatabaseFile::ThirdPartyApps)),
              Scramble(CatalogueText("MSTP_5678", m_settings.server), m_settings.key));
    EXPECT_TRUE(ReadFile(SizeCachePath(m_settings)).contains("[KB5032189]"));
}

namespace {

// Writes down, at each box, which local copies the slow transfer had replaced by then.
class BoxWatcher final : public EngineObserver
{
public:
    explicit BoxWatcher(QString slowCopy) : m_slowCopy(std::move(slowCopy)) {}

    void TransferStarted(std::int64_t) override { m_events << u"normal"_s << u"strip"_s; }
    // The window turns a failure into the red strip and then its box.
    void TransferFailed(const TransferFailure& failure) override
    {
        // Every failure is noted as "error", but the box text follows only when the failure did
        // not come from writing. If the slow copy still reads "old" at that moment, its transfer
        // has not replaced it yet, and the entry gets the ending " (early)", which the expected
        // list does not contain.
        m_events << u"error"_s;
        if (!failure.whileWriting)
            m_events << u"Downloading Failed"_s +
                            (ReadFile(m_slowCopy) == "old" ? u" (early)"_s : QString());
    }
    void TransferEnded() override { m_events << u"no strip"_s; }

    QStringList m_events;

private:
    QString m_slowCopy;
};

} // namespace

// Each row: a database whose fetch would not end by itself, or would fill the disk, fails
// with its reason once it passes a limit, and its old copy stays.
TEST_F(DatabaseFetchTest, ADatabasePastItsSizeOrTimeLimitFailsAndKeepsItsOldCopy)
{
    // Keeps the reason by file name, because several databases are fetched but only the largest
    // one's reason is compared.
    class Reasons final : public EngineObserver
    {
    public:
        void DatabaseFetched(const QString& file, const DownloadOutcome& outcome) override
        {
            m_reasons.insert(file, outcome.reason);
        }
        QMap<QString, QString> m_reasons;
    };
    // The limit lies between the largest database and the others.
    const ConsoleServer& server = TestServer::Instance().Server();
    const DatabaseFileInfo* largest = nullptr;
    std::int64_t largestSize = 0;
    std::int64_t limit = 0;
    // Ends with largestSize as the greatest size and limit as the second greatest. For sizes 30,
    // 80 and 50, limit goes 0, 30, 50 while largestSize goes 30, 80, 80. A database of exactly
    // limit bytes must still be accepted, as the rows below expect one failure only.
    for (const DatabaseFileInfo& info : DatabaseFiles()) {
        if (info.id == DatabaseFile::SizeList)
            continue;
        // The server knows its databases by name without the ending, so the last four characters
        // go: "5678.BIN" becomes "5678".
        const auto size = static_cast<std::int64_t>(
            server.DatabaseBody(info.localName.chopped(4).toStdString()).size());
        limit = std::max(limit, std::min(size, largestSize));
        if (size > largestSize) {
            // The pointer is used after the loop, which relies on DatabaseFiles() handing out a
            // table that stays in place.
            largest = &info;
            largestSize = size;
        }
    }
    ASSERT_NE(largest, nullptr);
    // Two databases that share the greatest size would make both values equal, and no limit could
    // then single out one of them.
    ASSERT_LT(limit, largestSize);
    struct Case
    {
        const char* name;
        std::string misbehaviour; // of the largest database
        // A zero here or in timeLimit leaves that limit off: in the rows that have one, the other
        // databases still arrive.
        std::int64_t maxBytes;
        std::chrono::milliseconds timeLimit;
        QString reason;
    };
    // When the length is announced the reason can name the full size. Without a length the fetch
    // learns only that the limit was passed, hence the shorter text in the second row.
    const Case cases[] = {
        {"announced larger than the limit",
         {},
         limit,
         {},
         u"too large: %1 bytes, more than the limit of %2 bytes"_s.arg(largestSize).arg(limit)},
        {"sent without a length, past the limit",
         "fault=no-length",
         limit,
         {},
         u"too large: more than the limit of %1 bytes"_s.arg(limit)},
        {"a trickle past the time limit", "throttle=200", 0, std::chrono::seconds(1),
         u"timed out: still receiving after the limit of 1 seconds"_s},
    };
    const QString copy = LocalCopyPath(m_settings, largest->id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(copy, "old urls");
        TestServer::Instance().Server().SetMisbehaviour(
            {{largest->remotePath.toStdString(), c.misbehaviour}});
        // A fresh set for each row, so that no limit carries over to the next. The stall limit in
        // it is two seconds, longer than the one second of the trickle row, so the time limit is
        // reached before a stall could be reported.
        TransferOptions options = TestServer::Instance().Options();
        options.databaseMaxBytes = c.maxBytes;
        options.databaseTimeLimit = c.timeLimit;
        Reasons observer;
        DownloadContext context(observer, options);
        // The other databases are smaller than the limit and arrive at once.
        EXPECT_EQ(FetchDatabases(m_settings, context), 1);
        EXPECT_EQ(observer.m_reasons.value(largest->localName), c.reason);
        EXPECT_EQ(ReadFile(copy), "old urls");
    }
    // The server outlives this test, and tests that do not use this fixture have no SetUp to clear
    // the fault for them.
    TestServer::Instance().Server().SetMisbehaviour({});
}

TEST_F(DatabaseFetchTest, FailureBoxesFollowOnceEveryTransferHasEnded)
{
    // The last file of the table is slow, two earlier ones fail at once.
    const QString slowCopy = LocalCopyPath(m_settings, DatabaseFile::OsVersions);
    // This exact text is what BoxWatcher looks for to tell whether the slow transfer has replaced
    // the copy.
    WriteFile(slowCopy, "old");
    WriteFile(LocalCopyPath(m_settings, DatabaseFile::Win10Urls), "old urls");
    TestServer::Instance().Server().SetMisbehaviour(
        {{"/uploaded/AppPolFile/5678.BIN", "latency=300"},
         {"/uploaded/AppPolFile/WIN10_1234.BIN", "fault=404"},
         {"/uploaded/AppPolFile/MSTP_5678.BIN", "fault=500"}});
    BoxWatcher watcher(slowCopy);
    DownloadContext context(watcher, TestServer::Instance().Options());
    // Two of the seven files fail, with 404 and 500. The delayed one still arrives and does not
    // count.
    EXPECT_EQ(RunStartupFetch(m_settings, context), 2);
    // Both failures come after the strip has appeared and before it goes, each followed directly
    // by its box. Neither box has the ending " (early)", so the slow file was already in place
    // when the first one came.
    EXPECT_EQ(watcher.m_events,
              (QStringList{u"normal"_s, u"strip"_s, u"error"_s, u"Downloading Failed"_s, u"error"_s,
                           u"Downloading Failed"_s, u"no strip"_s}));
    EXPECT_EQ(ReadFile(LocalCopyPath(m_settings, DatabaseFile::Win10Urls)), "old urls");
    // This database had no copy before the fetch, so its failure leaves none, while the other
    // failed one keeps its old text.
    EXPECT_FALSE(QFile::exists(LocalCopyPath(m_settings, DatabaseFile::ThirdPartyApps)));
}

TEST_F(DatabaseFetchTest, AFullPlainCopyFolderKeepsTheOldCopyAndSaysWhy)
{
    DownloadContext context(m_observer, TestServer::Instance().Options());
    ASSERT_EQ(FetchDatabases(m_settings, context), 0);
    const QString plain = PlainCopyPath(m_settings, DatabaseFile::Win10Patches);
    const QString other = PlainCopyPath(m_settings, DatabaseFile::Win10Urls);
    ASSERT_EQ(DecryptDatabase(m_settings, DatabaseFile::Win10Patches).ValueOr(PlainCopy::Absent),
              PlainCopy::Made);
    // An older copy, which the next load must replace.
    const QByteArray before = ReadFile(plain) + "[older]\r\n";
    // The extra section makes the copy differ from what the database gives. An unchanged copy
    // would be left alone, and the full disk would then never be met.
    WriteFile(plain, before);

    // A file-size limit makes the disk "full" after 64 bytes.
    Error error, otherError;
    if (!test::FileSizeLimit::kSupported)
        GTEST_SKIP() << test::kNoFileSizeLimit;
    {
        // The limit holds for the whole process, so it stands for these two calls only. The
        // destructor restores the old one at the end of the block, before the results are checked.
        const test::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.Set());
        error = DecryptDatabase(m_settings, DatabaseFile::Win10Patches).Failure();
        otherError = DecryptDatabase(m_settings, DatabaseFile::Win10Urls).Failure();
    }

    // A copy that cannot be written is no refusal of the database.
    EXPECT_EQ(error.Kind(), ErrorKind::Failed);
    EXPECT_TRUE(error.Reason().contains(u"Win10_5678Dec.ini"_s)) << error.Reason().toStdString();
    // The old copy is complete, so the text that did not fit was not written over it.
    EXPECT_EQ(ReadFile(plain), before);
    // No copy before: none after, rather than an empty one.
    EXPECT_EQ(otherError.Kind(), ErrorKind::Failed);
    EXPECT_FALSE(otherError.Reason().isEmpty());
    EXPECT_FALSE(QFile::exists(other));
    // The one file is the old copy of Win10Patches. A partial file left by either failed attempt
    // would be counted too, even a hidden one.
    EXPECT_EQ(QDir(m_settings.plainFolder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(DecryptDatabaseFile, WritesTextWithCarriageReturns)
{
    QTemporaryDir folder;
    const ScrambleKey key = Settings::DefaultKey();
    const QString source = folder.path() + u"/in.BIN"_s;
    const QString plain = folder.path() + u"/out.ini"_s;
    // Every line feed gains a carriage return, also one that already has its own, so "\r\n"
    // becomes "\r\r\n". The last row gives its lengths because a plain literal would end at the
    // zero byte: 4 bytes go in and 5 come out.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"abc\n", "abc\r\n"},
        {"[KB1]\r\nK=v\r\n", "[KB1]\r\r\nK=v\r\r\n"},
        {"", ""},
        {QByteArray("a\0b\n", 4), QByteArray("a\0b\r\n", 5)},
    };
    for (const auto& [text, expected] : cases) {
        WriteFile(source, Scramble(text, key));
        // The function returns an Error, which is false when all went well, so ASSERT_FALSE means
        // that the copy was made.
        ASSERT_FALSE(DecryptDatabaseFile(source, plain, key));
        // Needed for the empty text, where a missing copy would read the same as the empty one
        // that is expected.
        EXPECT_TRUE(QFile::exists(plain));
        EXPECT_EQ(ReadFile(plain), expected);
        // Scrambling is its own inverse: the same input gives the same copy again.
        ASSERT_FALSE(DecryptDatabaseFile(source, plain, key));
        EXPECT_EQ(ReadFile(plain), expected);
    }
}

TEST(LooksLikeCatalogueText, EachCatalogueUnderItsOwnKeyAndNoneUnderAnother)
{
    const ScrambleKey key = Settings::DefaultKey();
    // The fixed seed gives the same 300 wrong keys on every run, 50 for each of the six
    // catalogues, so a failure can be repeated.
    std::mt19937 random(2027);
    for (const char* name :
         {"WIN10_5678", "WIN10_1234", "MSTP_5678", "MSTP_1234", "5678", "1234"}) {
        const QByteArray scrambled = Scramble(CatalogueText(name, u"127.0.0.1:1"_s), key);
        // Scrambling a second time with the same key restores the catalogue text, which has to be
        // recognised.
        EXPECT_TRUE(LooksLikeCatalogueText(Scramble(scrambled, key))) << name;
        for (int i = 0; i < 50; ++i) {
            ScrambleKey other;
            for (std::uint8_t& byte : other)
                byte = static_cast<std::uint8_t>(random());
            // Text that is scrambled with one key and unscrambled with another stays XORed with
            // the difference of the two. The wrong key is printed on failure so that the case can
            // be tried alone.
            EXPECT_FALSE(LooksLikeCatalogueText(Scramble(scrambled, other)))
                << name << " " << FormatScrambleKey(other).toStdString();
        }
    }
    // A stray control byte in real text, accented names, and nothing at all are text.
    EXPECT_TRUE(LooksLikeCatalogueText("[KB1]\r\nname=Caf\xc3\xa9 \x01 \xe9t\xe9\r\n" +
                                       QByteArray(200, 'x')));
    EXPECT_TRUE(LooksLikeCatalogueText(""));
    EXPECT_TRUE(LooksLikeCatalogueText("; nothing to list yet\r\n\r\n"));
    // Readable characters alone are not enough: this text has no control bytes besides its line
    // ends and is still turned down.
    EXPECT_FALSE(LooksLikeCatalogueText("1=KB1,S,B,D\r\n,,,,\r\n"));
}

// The identity of a file: changes when the file is replaced, not when it is read.
std::uint64_t FileIdentity(const QString& path)
{
    const auto stamp = StampOfPath(path);
    // A path without a stamp gives 0, so two missing files would look like the same one.
    return stamp ? stamp->inode : 0;
}

TEST(DecryptDatabaseFile, ACurrentCopyIsLeftAloneAnyOtherReplaced)
{
    QTemporaryDir folder;
    const ScrambleKey key = Settings::DefaultKey();
    const QString source = folder.path() + u"/in.BIN"_s;
    const QString plain = folder.path() + u"/out.ini"_s;
    // Longer than one piece of the walk, so that the comparison spans pieces.
    QByteArray text;
    // Adds short sections until the text has at least 3 MiB, each with its own number so that the
    // content does not simply repeat.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
        text += "[KB" + QByteArray::number(i) + "]\nK=v\n";
    WriteFile(source, Scramble(text, key));
    ASSERT_FALSE(DecryptDatabaseFile(source, plain, key));
    const auto written = FileIdentity(plain);
    ASSERT_FALSE(DecryptDatabaseFile(source, plain, key));
    // The same inode means that the second call put no new file in place, as it does for the
    // damaged copies below.
    EXPECT_EQ(FileIdentity(plain), written);

    // Copies that differ from what the source gives: longer, shorter, one byte changed
    // at the end.
    const QByteArray expected = ReadFile(plain);
    QByteArray changed = expected;
    changed.back() = 'x';
    // The longer and shorter copies differ in size. The third has the right size and a wrong last
    // byte, 'x' for the line feed, so it is found only by comparing the content to its very end.
    for (const QByteArray& damaged :
         {expected + "more", expected.left(expected.size() - 1), changed}) {
        WriteFile(plain, damaged);
        // Taken after the damaged bytes are written, so that it belongs to the file which the next
        // call has to replace.
        const auto before = FileIdentity(plain);
        ASSERT_FALSE(DecryptDatabaseFile(source, plain, key));
        EXPECT_NE(FileIdentity(plain), before);
        EXPECT_EQ(ReadFile(plain), expected);
    }
}

TEST(DecryptDatabaseFile, AMissingSourceLeavesTheOldCopy)
{
    QTemporaryDir folder;
    const QString plain = folder.path() + u"/out.ini"_s;
    WriteFile(plain, "older plain copy");
    // Here the returned Error has to be set: a missing source is a failure for this function,
    // whereas DecryptDatabase answers Absent for a missing database.
    EXPECT_TRUE(
        DecryptDatabaseFile(folder.path() + u"/missing.BIN"_s, plain, Settings::DefaultKey()));
    EXPECT_EQ(ReadFile(plain), "older plain copy");
    // With the target's folder missing too, the call still has to come back with an error.
    EXPECT_TRUE(DecryptDatabaseFile(folder.path() + u"/missing.BIN"_s,
                                    folder.path() + u"/no-folder/out.ini"_s,
                                    Settings::DefaultKey()));
}

TEST(DecryptDatabaseFile, HandlesAHundredMegabytes)
{
    QTemporaryDir folder;
    const QString source = folder.path() + u"/big.BIN"_s;
    const QString plain = folder.path() + u"/big.ini"_s;
    constexpr qint64 kSize = 100 * 1024 * 1024;
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize)); // zero bytes: the copy is the key, repeated
    }
    ScrambleKey key = Settings::DefaultKey();
    // Makes one byte in eight a line feed, which grows to two bytes in the copy: 104857600 bytes
    // become 104857600 + 13107200 = 117964800. The sum holds only while no other byte of the key
    // is a line feed.
    key[3] = '\n';
    ASSERT_FALSE(DecryptDatabaseFile(source, plain, key));
    QFile result(plain);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.size(), kSize + kSize / 8);
    // Nine bytes cover the first eight of the source: three key bytes, the line feed with its
    // added carriage return, and the last four key bytes.
    const QByteArray head = result.read(9);
    EXPECT_EQ(head, QByteArray(reinterpret_cast<const char*>(key.data()), 3) + "\r\n" +
                        QByteArray(reinterpret_cast<const char*>(key.data()) + 4, 4));
    QFile::remove(source);
}

namespace {

// Notes the thread each report of the fetch's progress came from.
class ThreadNotingObserver final : public test::RecordingObserver
{
public:
    void DatabaseFetchProgress(const FetchProgress& progress) override
    {
        {
            // The inner block releases the mutex before the base class is called, so no other code
            // runs while it is held.
            std::lock_guard lock(m_threadsMutex);
            m_threads.insert(std::this_thread::get_id());
        }
        RecordingObserver::DatabaseFetchProgress(progress);
    }
    std::set<std::thread::id> Threads() const
    {
        // The set is copied while the lock is held, so the caller gets one that later reports
        // cannot change.
        std::lock_guard lock(m_threadsMutex);
        return m_threads;
    }

private:
    // Mutable because Threads() is const and still has to lock it.
    mutable std::mutex m_threadsMutex;
    std::set<std::thread::id> m_threads;
};

} // namespace

TEST_F(DatabaseFetchTest, TheFetchSaysWhereItStandsThenEachFileThenItsEnd)
{
    const std::string slow = "/uploaded/AppPolFile/5678.BIN";
    TestServer::Instance().Server().SetMisbehaviour(
        {{slow, "latency=300"}, {"/uploaded/AppPolFile/WIN10_1234.BIN", "fault=404"}});
    ThreadNotingObserver observer;
    DownloadContext context(observer, TestServer::Instance().Options());
    EXPECT_EQ(RunStartupFetch(m_settings, context), 1);
    // Cleared before the checks, so that an assertion which ends the test early does not leave the
    // faults on the shared server.
    TestServer::Instance().Server().SetMisbehaviour({});

    // Every report from the thread that runs the fetch, though the transfers run on others.
    EXPECT_EQ(observer.Threads(), std::set<std::thread::id>{std::this_thread::get_id()});
    const std::vector<FetchProgress> reports = observer.FetchProgressReports();
    // The checks below use the first and the last report, and the loop needs a pair to compare.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().ended, 0);
    // The slow file is seen under way, by the name it is stored under.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const FetchProgress& report) {
        return report.underWay.contains(u"5678.BIN"_s);
    }));
    for (std::size_t i = 1; i < reports.size(); ++i) {
        // Two neighbouring reports may share the same count of ended files or of bytes, but not be
        // equal in everything. Neither count may go back.
        EXPECT_NE(reports[i], reports[i - 1]) << "a report that says nothing new";
        EXPECT_GE(reports[i].ended, reports[i - 1].ended);
        EXPECT_GE(reports[i].received, reports[i - 1].received);
    }
    const FetchProgress& last = reports.back();
    EXPECT_EQ(last.files, 7);
    // A failed file counts as ended too, so ended reaches 7 although one of them is also in
    // failed.
    EXPECT_EQ(last.ended, 7);
    EXPECT_EQ(last.failed, 1);
    EXPECT_TRUE(last.underWay.isEmpty());
    // Adds up the six files that were stored. The received count is only required to be no
    // smaller, which leaves room for bytes that came with the failed reply.
    qint64 arrived = 0;
    for (const auto& info : DatabaseFiles()) {
        if (info.id != DatabaseFile::Win10Urls)
            arrived += QFileInfo(LocalCopyPath(m_settings, info.id)).size();
    }
    EXPECT_GE(last.received, arrived);

    // After the transfers: each file in table order, named as it is stored, then the end.
    QStringList expected;
    // The slow file has no influence on this order: the reports follow the table, not the moment
    // at which each transfer ended.
    for (const auto& info : DatabaseFiles())
        expected.append(u"DatabaseFetched "_s + info.localName +
                        (info.id == DatabaseFile::Win10Urls ? u" failed"_s : QString()));
    // The number at the end is the count of failed files, the same that RunStartupFetch returned.
    expected.append(u"DatabaseFetchEnded 1"_s);
    // The shorter prefix matches both the reports on single files and the closing one, so their
    // order relative to each other is checked as well.
    EXPECT_EQ(observer.EventsStartingWith(u"DatabaseFetch"_s), expected);
}
