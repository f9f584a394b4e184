/*
 * Downloads packages from the local test server into a package tree, then checks what the manifest
 * and the SHA256SUMS file say about that tree. The fixture gives each test a fresh program folder
 * and clears the misbehaviour set on the shared server. Fetch goes through DownloadFile with the
 * tree set in its context, which is what gets a package recorded. ReadManifest, the sha256sum
 * program and AuditPackageTree then read the records back, before and after files are damaged on
 * purpose.
 */
#include "RecordingObserver.h"
#include "TestServer.h"
#include "TestSupport.h"

#include "model/Manifest.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/DownloadFile.h"
#include "transfer/PartFile.h"
#include "transfer/RemoteSize.h"
#include "transfer/TreeAudit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::WriteBytes;

namespace {

class ManifestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        // The server is shared between tests, so a misbehaviour left behind by one must not reach
        // the next. It is cleared on both sides of a test.
        TestServer::Instance().Server().SetMisbehaviour({});
        m_settings.programFolder = m_program.path();
        m_settings.key = Settings::DefaultKey();
        // Only the path is set here. Fetch makes the folders it needs, and a test that records
        // without Fetch has to make the tree itself.
        m_tree = m_program.path() + u"/RvWinUPD"_s;
    }
    void TearDown() override { TestServer::Instance().Server().SetMisbehaviour({}); }

    // Downloads a package into the tree as the walk does.
    DownloadOutcome Fetch(const std::string& serverPath, const QString& relative, std::int64_t size)
    {
        // The size is passed on twice: in the address, and as the size DownloadFile is to expect.
        const QString target = m_tree + u'/' + relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        test::RecordingObserver observer;
        DownloadContext context(observer, TestServer::Instance().Options());
        context.packageTree = m_tree;
        return DownloadFile(
            context, TestServer::Instance().Url(serverPath + "?size=" + std::to_string(size)),
            target, size);
    }

    // Gives the exit status of sha256sum, which is 0 when each listed file matches. It runs inside
    // the tree because the paths in SHA256SUMS are relative to it.
    int Sha256sumCheck() const
    {
        return test::RunProgram({"sha256sum", "-c", "--quiet", "SHA256SUMS"}, m_tree.toStdString());
    }

    QTemporaryDir m_program;
    Settings m_settings;
    QString m_tree;
};

} // namespace

TEST_F(ManifestTest, Sha256sumChecksATreeTheProgramMade)
{
    if (QStandardPaths::findExecutable(u"sha256sum"_s).isEmpty())
        GTEST_SKIP() << "no sha256sum";
    ASSERT_EQ(Fetch("/packages/tree/a.msu", u"KB1/WIN10X6422H2/a.msu"_s, 70000).result,
              DownloadResult::Downloaded);
    // The blank in this file name checks that a SHA256SUMS line still leads to the right file when
    // its path holds a space.
    ASSERT_EQ(Fetch("/packages/tree/b.msi", u"7-Zip/7Z-1/b b.msi"_s, 5000).result,
              DownloadResult::Downloaded);
    // Fetched again after the server's copy changed: its line is replaced.
    TestServer::Instance().Server().SetMisbehaviour({{"/packages/tree/a.msu", "version=3"}});
    // Removed first, so that the second Fetch finds no package in place and has to bring the
    // changed bytes.
    QFile::remove(m_tree + u"/KB1/WIN10X6422H2/a.msu"_s);
    ASSERT_EQ(Fetch("/packages/tree/a.msu", u"KB1/WIN10X6422H2/a.msu"_s, 70000).result,
              DownloadResult::Downloaded);

    const auto entries = ReadManifest(m_tree);
    ASSERT_TRUE(entries);
    // Three downloads went to two paths. A line added instead of replaced would make this 3.
    ASSERT_EQ(entries->size(), 2u);
    const ManifestEntry& a = entries->at(1); // sorted by path: "7-Zip/..." comes first
    EXPECT_EQ(a.path, u"KB1/WIN10X6422H2/a.msu"_s);
    EXPECT_EQ(a.size, 70000);
    // The suffix #3 stands for the bytes served under version=3, so a digest kept from the first
    // download fails here.
    EXPECT_EQ(a.sha256,
              QCryptographicHash::hash(TestServer::PackageBytes("/packages/tree/a.msu#3", 70000),
                                       QCryptographicHash::Sha256)
                  .toHex());
    EXPECT_TRUE(a.url.endsWith(u"/packages/tree/a.msu?size=70000"_s));
    EXPECT_FALSE(a.etag.isEmpty());
    EXPECT_TRUE(a.completed.isValid());
    EXPECT_EQ(ReadBytes(m_tree + u"/SHA256SUMS"_s).count('\n'), 2);

    EXPECT_EQ(Sha256sumCheck(), 0);
    QFile package(m_tree + u"/7-Zip/7Z-1/b b.msi"_s);
    // ReadWrite keeps the existing content. Byte 1234 gets its lowest bit flipped while the size
    // stays 5000, so only the checksum can show the change.
    ASSERT_TRUE(package.open(QIODevice::ReadWrite));
    package.seek(1234);
    // getChar moves the position on to 1235, hence the second seek before the byte is written
    // back.
    char byte = 0;
    package.getChar(&byte);
    package.seek(1234);
    package.putChar(static_cast<char>(byte ^ 1));
    package.close();
    EXPECT_NE(Sha256sumCheck(), 0);
}

TEST_F(ManifestTest, ConcurrentWritersLoseNoLine)
{
    // No download runs in this test, so the tree folder has to be made by hand.
    QDir().mkpath(m_tree);
    std::vector<std::thread> writers;
    // Each thread records a path of its own. If two writers could read the same old content and
    // both write it back with one line added, one of the lines would be lost and fewer than 8
    // would remain.
    for (int i = 0; i < 8; ++i) {
        // The counter is captured by value because the loop goes on changing it while the threads
        // run.
        writers.emplace_back([&, i] {
            ManifestEntry entry;
            entry.path = u"KB%1/x/p.msu"_s.arg(i);
            entry.size = i;
            // A SHA-256 in hex has 64 digits. No package stands behind these entries; only the
            // record keeping is tested.
            entry.sha256 = QByteArray(64, 'a');
            entry.completed = QDateTime::currentDateTimeUtc();
            // The result tests false when the entry was recorded.
            EXPECT_FALSE(RecordInManifest(m_tree, entry));
        });
    }
    // Joined before the manifest is read, so that each write has finished. Destroying a thread
    // that is still joinable would end the process.
    for (auto& writer : writers)
        writer.join();
    const auto entries = ReadManifest(m_tree);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 8u);
    EXPECT_EQ(ReadBytes(m_tree + u"/SHA256SUMS"_s).count('\n'), 8);
}

// Audits the whole tree first, to show that the later findings come from the damage alone. Then it
// does all the damage at once, so that one report has to tell the kinds apart.
TEST_F(ManifestTest, TheAuditNamesEachKindOfDamage)
{
    // The catalogue's URL database, as the start-up fetch leaves it.
    WriteBytes(
        LocalCopyPath(m_settings, DatabaseFile::Win10Urls),
        QByteArray::fromStdString(TestServer::Instance().Server().DatabaseBody("WIN10_1234")));
    const struct
    {
        const char* server;
        QString path;
    } packages[] = {
        {"/packages/audit/good.msu", u"KB1/A/good.msu"_s},
        {"/packages/audit/missing.msu", u"KB1/A/missing.msu"_s},
        {"/packages/audit/longer.msu", u"KB1/B/longer.msu"_s},
        {"/packages/audit/flipped.msu", u"KB2/B/flipped.msu"_s},
    };
    for (const auto& p : packages)
        ASSERT_EQ(Fetch(p.server, p.path, 3000).result, DownloadResult::Downloaded);
    {
        const TreeAuditReport whole = AuditPackageTree(m_settings);
        for (const Finding& finding : whole.findings)
            EXPECT_EQ(finding.kind, FindingKind::Good)
                << finding.path.toStdString() << ": " << finding.detail.toStdString();
        EXPECT_TRUE(whole.Whole());
        // The counts are indexed by the value of FindingKind, and Good has index 0.
        EXPECT_EQ(whole.counts[0], 4);
    }

    QFile::remove(m_tree + u"/KB1/A/missing.msu"_s);
    QFile longer(m_tree + u"/KB1/B/longer.msu"_s);
    // One byte is added, so the file has 3001 bytes where the manifest says 3000.
    ASSERT_TRUE(longer.open(QIODevice::Append));
    longer.write("x");
    longer.close();
    QByteArray flipped = ReadBytes(m_tree + u"/KB2/B/flipped.msu"_s);
    // One bit changes and the length stays 3000, so the size still agrees and only the digest
    // differs.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x40);
    WriteBytes(m_tree + u"/KB2/B/flipped.msu"_s, flipped);
    QDir().mkpath(m_tree + u"/KB9/C"_s);
    WriteBytes(m_tree + u"/KB9/C/stray.msu"_s, "not from here");
    WriteBytes(m_tree + u"/KB1/A/"_s + PartFile::PartialName(u"next.msu"_s), "part");
    // A package the catalogue names, put there by hand.
    const QString catalogued =
        m_tree + u"/KB5032189/WIN10X6422H2/windows10.0-kb5032189-x64_0d3d2a6b81a7cf42.msu"_s;
    QDir().mkpath(QFileInfo(catalogued).absolutePath());
    WriteBytes(catalogued, "by hand");

    // Something that is no regular file, and a line SHA256SUMS lost.
    if (test::kHasFifos) {
        ASSERT_TRUE(test::MakeFifo(m_tree + u"/KB1/A/pipe.msu"_s));
    }
    QByteArray sums = ReadBytes(m_tree + u"/SHA256SUMS"_s);
    const QByteArray lostLine = "  KB1/A/good.msu\n";
    const qsizetype lost = sums.indexOf(lostLine);
    ASSERT_GE(lost, 64);
    // A line is 64 hex digits, two spaces, the path and a newline. The index points at the spaces,
    // so the line starts 64 characters earlier and 64 + 17 = 81 characters go. The assertion above
    // also stops the test when indexOf finds nothing and gives -1.
    sums.remove(lost - 64, 64 + lostLine.size());
    WriteBytes(m_tree + u"/SHA256SUMS"_s, sums);

    // Another account's file (as root can plant one): never a package in place.
    const bool root = test::CanPlantForeignFiles();
    if (root) {
        WriteBytes(m_tree + u"/KB9/C/foreign.msu"_s, "someone else's");
        ASSERT_TRUE(test::GiveToAnotherAccount(m_tree + u"/KB9/C/foreign.msu"_s));
    }

    const TreeAuditReport report = AuditPackageTree(m_settings);
    EXPECT_FALSE(report.Whole());
    // Pairs, because a path can have two findings: good.msu still agrees with the manifest but has
    // lost its SHA256SUMS line. A set ignores the report's order and would also hide repeats,
    // which the counts further down catch.
    std::set<std::pair<QString, FindingKind>> kinds;
    for (const Finding& finding : report.findings)
        kinds.emplace(finding.path, finding.kind);
    const std::set<std::pair<QString, FindingKind>> expected = {
        {u"KB1/A/good.msu"_s, FindingKind::Good},
        {u"KB1/A/good.msu"_s, FindingKind::SumsMismatch},
        {u"KB1/A/missing.msu"_s, FindingKind::Missing},
        {u"KB1/B/longer.msu"_s, FindingKind::WrongSize},
        {u"KB2/B/flipped.msu"_s, FindingKind::ChecksumMismatch},
        {u"KB9/C/stray.msu"_s, FindingKind::NotInManifest},
        {u"KB1/A/"_s + PartFile::PartialName(u"next.msu"_s), FindingKind::Temporary},
        {u"KB5032189/WIN10X6422H2/windows10.0-kb5032189-x64_0d3d2a6b81a7cf42.msu"_s,
         FindingKind::NotInManifest},
    };
    std::set<std::pair<QString, FindingKind>> wanted = expected;
    if (test::kHasFifos)
        wanted.emplace(u"KB1/A/pipe.msu"_s, FindingKind::NotRegular);
    if (root)
        wanted.emplace(u"KB9/C/foreign.msu"_s, FindingKind::Foreign);
    EXPECT_EQ(kinds, wanted);
    for (const Finding& finding : report.findings) {
        // A name known to the catalogue does not replace a manifest line: the kind stays
        // NotInManifest and only the detail tells the two cases apart.
        if (finding.path.startsWith(u"KB5032189"_s)) {
            EXPECT_TRUE(finding.detail.startsWith(u"in the catalogue: "_s))
                << finding.detail.toStdString();
        }
    }
    for (int kind = 0; kind < kFindingKinds; ++kind) {
        // Kind 4 has two findings, the stray file and the package put there by hand. Foreign and
        // NotRegular count 1 or 0, depending on whether this run could plant them.
        const int count = kind == 4                                           ? 2
                          : kind == static_cast<int>(FindingKind::Foreign)    ? int(root)
                          : kind == static_cast<int>(FindingKind::NotRegular) ? int(test::kHasFifos)
                                                                              : 1;
        EXPECT_EQ(report.counts[static_cast<std::size_t>(kind)], count) << kind;
    }
}
