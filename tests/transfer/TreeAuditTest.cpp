/*
 * Builds a tree of two recorded packages, damages it in one chosen way and compares what
 * AuditPackageTree reports with what that damage should yield. The fixture lays the tree out under
 * a temporary program folder, and MakeTree puts it back to its sound state before each table row,
 * so no row sees the damage of the one before. Reports are reduced to sets of path and kind, which
 * makes the order of findings irrelevant; the wording of a single finding is then looked up
 * separately.
 */
#include "TestSupport.h"

#include "model/Manifest.h"
#include "platform/Settings.h"
#include "transfer/PartFile.h"
#include "transfer/TreeAudit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::WriteBytes;

namespace {

using Kinds = std::set<std::pair<QString, FindingKind>>;

// Paths are relative to the tree, as the manifest records them.
const QString kA = u"KB1/A/a.msu"_s;
const QString kB = u"KB2/B/b.msu"_s;
// The body of a.msu is also written outside the tree, so a link that was wrongly followed would
// lead to matching bytes and show up as Good.
const QByteArray kBodyA = "package a";
const QByteArray kBodyB = "package b";

QByteArray Sha(const QByteArray& body)
{
    // Lower-case hex, 64 digits: the same text serves as the manifest entry's checksum and as the
    // search text when a test edits SHA256SUMS.
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
}

Kinds KindsOf(const TreeAuditReport& report)
{
    // One path may appear under several kinds, but two findings with the same path and kind
    // collapse into one; a test that cares about repeats must look at the report's counts.
    Kinds kinds;
    for (const Finding& finding : report.findings)
        kinds.emplace(finding.path, finding.kind);
    return kinds;
}

QString DetailOf(const TreeAuditReport& report, const QString& path, FindingKind kind)
{
    for (const Finding& finding : report.findings) {
        if (finding.path == path && finding.kind == kind)
            return finding.detail;
    }
    // A marker rather than an empty string, so that an absent finding can't be mistaken for one
    // without a detail.
    return u"(none)"_s;
}

class TreeAuditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        ASSERT_TRUE(m_elsewhere.isValid());
        m_settings.programFolder = m_program.path();
        m_settings.key = Settings::DefaultKey();
        // The audit is given the settings alone, so the tree has to lie where it looks for it
        // below programFolder.
        m_tree = m_program.path() + u"/RvWinUPD"_s;
        m_outside = m_elsewhere.path() + u"/a.msu"_s;
        MakeTree();
    }

    // Packages a and b, recorded; what an earlier case planted goes first.
    void MakeTree()
    {
        // Succeeds too when the tree does not exist yet, as on the call from SetUp. Planted links
        // are removed themselves, not what they point to.
        ASSERT_TRUE(QDir(m_tree).removeRecursively());
        for (const auto& [path, body] : {std::pair(kA, kBodyA), std::pair(kB, kBodyB)}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(m_tree + u'/' + path).absolutePath()));
            WriteBytes(m_tree + u'/' + path, body);
            ManifestEntry entry;
            entry.path = path;
            entry.size = body.size();
            entry.sha256 = Sha(body);
            entry.completed = QDateTime::currentDateTimeUtc();
            // A result that tests true means failure here, hence ASSERT_FALSE.
            ASSERT_FALSE(RecordInManifest(m_tree, entry));
        }
        ASSERT_FALSE(CompactManifest(m_tree));
        WriteBytes(m_outside, kBodyA);
    }

    QString At(const QString& path) const { return m_tree + u'/' + path; }

    QTemporaryDir m_program;
    QTemporaryDir m_elsewhere;
    Settings m_settings;
    QString m_tree;
    QString m_outside;
};

} // namespace

TEST_F(TreeAuditTest, ATreeAsRecordedIsWhole)
{
    const TreeAuditReport report = AuditPackageTree(m_settings);
    // Sound packages are findings as well, so a whole tree gives a Good for each package and not
    // an empty report.
    EXPECT_EQ(KindsOf(report), (Kinds{{kA, FindingKind::Good}, {kB, FindingKind::Good}}));
    EXPECT_TRUE(report.Whole());
}

// Nothing that is not a folder or a regular file is followed, opened or read: each is a
// finding of its own, and the audit ends.
TEST_F(TreeAuditTest, PlantedObjectsAreNotRegular)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    const auto socketAt = [](const QString& path) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // Copies at most one byte less than the field holds; the zeroed address then keeps the
        // name terminated.
        std::memcpy(address.sun_path, name.constData(),
                    std::min(sizeof address.sun_path - 1, static_cast<size_t>(name.size())));
        // Binding creates the socket's file, and closing the descriptor does not unlink it, so it
        // is still there for the audit to meet.
        const bool bound =
            ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(descriptor);
        return bound;
    };
    // Opening or reading some of these would hang the audit: /dev/zero never ends, and a blocking
    // open of a FIFO for reading waits for a writer.
    const struct
    {
        QString where;
        // Gets the absolute path and returns whether the object was planted.
        std::function<bool(const QString&)> plant;
        QString detail;
        Kinds kinds; // besides b.msu, good
    } rows[] = {
        {kA,
         [](const QString& at) { return QFile::link(u"/dev/zero"_s, at); },
         u"symbolic link to /dev/zero"_s,
         {{kA, FindingKind::NotRegular}}},
        {kA,
         [&](const QString& at) { return QFile::link(m_outside, at); },
         u"symbolic link to "_s + m_outside,
         {{kA, FindingKind::NotRegular}}},
        {kA,
         [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0644) == 0; },
         u"FIFO"_s,
         {{kA, FindingKind::NotRegular}}},
        {kA, socketAt, u"socket"_s, {{kA, FindingKind::NotRegular}}},
        {u"KB1/A"_s,
         [&](const QString& at) {
             // The linked folder holds an a.msu with the right bytes. Expecting it Missing
             // therefore proves that the audit did not go through the link.
             return QDir(at).removeRecursively() && QFile::link(m_elsewhere.path(), at);
         },
         u"symbolic link to "_s + m_elsewhere.path(),
         {{u"KB1/A"_s, FindingKind::NotRegular}, {kA, FindingKind::Missing}}},
        {u"SHA256SUMS"_s,
         [&](const QString& at) { return QFile::link(m_outside, at); },
         u"symbolic link to "_s + m_outside,
         {{u"SHA256SUMS"_s, FindingKind::NotRegular},
          {kA, FindingKind::Good},
          {kA, FindingKind::SumsMismatch},
          {kB, FindingKind::SumsMismatch}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.detail.toStdString());
        MakeTree();
        // Links, FIFOs and sockets can't be created over an existing name. For KB1/A, a folder,
        // this removes nothing, and the row's own plant clears it.
        QFile::remove(At(row.where));
        ASSERT_TRUE(row.plant(At(row.where)));

        const TreeAuditReport report = AuditPackageTree(m_settings);
        // With SHA256SUMS replaced by a link, both packages lack a checksum line there and are
        // mismatches, yet stay Good by MANIFEST.jsonl.
        Kinds expected = row.kinds;
        expected.emplace(kB, FindingKind::Good);
        EXPECT_EQ(KindsOf(report), expected);
        EXPECT_EQ(DetailOf(report, row.where, FindingKind::NotRegular), row.detail);
        EXPECT_FALSE(report.Whole());
        EXPECT_EQ(ReadBytes(m_outside), kBodyA);
    }
#endif
}

// A staging folder is named for what it is: this user's holds leftovers of this user's
// transfers; another account's is not part of this user's tree (it may not even be
// searchable); another account's folder under this user's staging name is refused.
TEST_F(TreeAuditTest, StagingFoldersAreJudgedForWhatTheyAre)
{
    const QString ours = PartFile::StagingFolderName();
    const QString theirs = u".pwstaging-65534"_s;
    // Named after a package that is already complete: its leftover still counts as Temporary.
    const QString partial = PartFile::PartialName(kA);
    const struct
    {
        QString folder;
        bool foreign; // chowned, with what it holds, to another account
        Kinds kinds;  // besides a.msu and b.msu, good
        bool whole;
    } rows[] = {
        {ours, false, {{ours + u'/' + partial, FindingKind::Temporary}}, false},
        {theirs, true, {}, true},
        {ours, true, {{ours, FindingKind::Foreign}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.folder + (row.foreign ? u" foreign"_s : u""_s)).toStdString());
        // Giving files away needs rights the test process may lack; the row with this user's own
        // folder runs regardless.
        if (row.foreign && !test::CanPlantForeignFiles())
            continue;
        MakeTree();
        const QString folder = At(row.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        // Set explicitly because the mode mkpath leaves depends on the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        WriteBytes(folder + u'/' + partial, "part");
        if (row.foreign) {
            // The file goes first: once the folder is another account's, its 0700 mode could bar
            // the way to the file.
            for (const QString& path : {folder + u'/' + partial, folder})
                ASSERT_TRUE(test::GiveToAnotherAccount(path));
        }

        const TreeAuditReport report = AuditPackageTree(m_settings);
        // For the refused folder, the expected set names the folder alone, so the partial file
        // inside must not be reported.
        Kinds expected = row.kinds;
        expected.emplace(kA, FindingKind::Good);
        expected.emplace(kB, FindingKind::Good);
        EXPECT_EQ(KindsOf(report), expected);
        EXPECT_EQ(report.Whole(), row.whole);
        if (row.foreign && row.folder == ours) {
            EXPECT_TRUE(DetailOf(report, ours, FindingKind::Foreign).contains(u"staging"_s));
        }
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

// SHA256SUMS and MANIFEST.jsonl must say the same: "sha256sum -c" passes over a
// package that SHA256SUMS lost without a word.
TEST_F(TreeAuditTest, TheManifestFilesDisagree)
{
    const QString kC = u"KB3/C/c.msu"_s;
    // Rewrites SHA256SUMS alone, leaving MANIFEST.jsonl as MakeTree recorded it.
    const auto edit = [&](const std::function<void(QByteArray&)>& change) {
        QByteArray sums = ReadBytes(At(u"SHA256SUMS"_s));
        change(sums);
        WriteBytes(At(u"SHA256SUMS"_s), sums);
    };
    // The lost line is everything up to the first newline, and the expected kinds rely on that
    // being the line of a.msu.
    const struct
    {
        const char* what;
        std::function<void()> damage;
        Kinds kinds;
        QString detail;
    } rows[] = {
        {"lost line",
         [&] { edit([](QByteArray& sums) { sums.remove(0, sums.indexOf('\n') + 1); }); },
         {{kA, FindingKind::Good}, {kA, FindingKind::SumsMismatch}, {kB, FindingKind::Good}},
         u"in MANIFEST.jsonl, not in SHA256SUMS"_s},
        {"other checksum",
         [&] { edit([](QByteArray& sums) { sums.replace(Sha(kBodyA), Sha("other")); }); },
         {{kA, FindingKind::Good}, {kA, FindingKind::SumsMismatch}, {kB, FindingKind::Good}},
         u"SHA256SUMS says %1, MANIFEST.jsonl says %2"_s.arg(QString::fromLatin1(Sha("other")),
                                                             QString::fromLatin1(Sha(kBodyA)))},
        {"line only in SHA256SUMS",
         [&] {
             QDir().mkpath(QFileInfo(At(kC)).absolutePath());
             WriteBytes(At(kC), "package c");
             // Checksum, two spaces, path: the line format of sha256sum. The checksum fits the
             // file just written, so c.msu is Good as well as a mismatch.
             edit([&](QByteArray& sums) { sums += Sha("package c") + "  " + kC.toUtf8() + '\n'; });
         },
         {{kA, FindingKind::Good},
          {kB, FindingKind::Good},
          {kC, FindingKind::Good},
          {kC, FindingKind::SumsMismatch}},
         u"in SHA256SUMS, not in MANIFEST.jsonl"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MakeTree();
        row.damage();
        const TreeAuditReport report = AuditPackageTree(m_settings);
        EXPECT_EQ(KindsOf(report), row.kinds);
        const QString path = row.kinds.count({kC, FindingKind::SumsMismatch}) ? kC : kA;
        EXPECT_EQ(DetailOf(report, path, FindingKind::SumsMismatch), row.detail);
        // The set would hide a mismatch reported twice; the count does not.
        EXPECT_EQ(report.counts[static_cast<std::size_t>(FindingKind::SumsMismatch)], 1);
        EXPECT_FALSE(report.Whole());
    }
}
