/*
 * Checks the manifest functions at the level of exact file bytes: RecordInManifest appends a line
 * to a journal, CompactManifest folds the journal into a sorted record file and a checksum file,
 * and ReadManifest returns the merged entries. RecordLine and ChecksumLine build the expected
 * bytes independently of the code under test. The fixture gives each test a fresh tree, with the
 * lock file beside it and a file outside it that must not change. Further tests hand the result to
 * sha256sum, plant links and other objects under the names the code uses, and hold the lock while
 * calls are stopped.
 */
#include "TestSupport.h"

#include "model/Manifest.h"
#include "platform/FileSync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::WriteBytes;

namespace {

// Size and hash come from the body, so two entries for one path differ when their bodies do. The
// address holds a quote, a backslash, control characters, a line separator and a character beyond
// 16 bits, and the etag holds a byte that is not valid UTF-8 by itself, to exercise the JSON
// writer's escaping. The fixed completion time keeps the lines repeatable.
ManifestEntry Entry(const QString& path, const QByteArray& body)
{
    ManifestEntry entry;
    entry.path = path;
    entry.size = body.size();
    entry.sha256 = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    entry.url = u"https://h.example/"_s + path + u"?q=\"a\\b\"\t\x01\u00e9\u2028\U0001F600\x7f"_s;
    entry.etag = "W/\"5f-\xe9\"";
    entry.lastModified = "Tue, 02 Jan 2024 03:04:05 GMT";
    entry.completed = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return entry;
}

// The lines as the manifest has always written them: QJsonDocument's compact form and
// sha256sum's escaping.
QByteArray RecordLine(const ManifestEntry& entry)
{
    // QJsonObject keeps its keys sorted, so the line begins with "completed" and the order of the
    // assignments here has no effect.
    QJsonObject object;
    object[u"path"_s] = entry.path;
    object[u"size"_s] = static_cast<qint64>(entry.size);
    object[u"sha256"_s] = QString::fromLatin1(entry.sha256);
    object[u"url"_s] = entry.url;
    // Header bytes are read as Latin-1, where every byte maps to a character. The 0xE9 in the etag
    // thus becomes U+00E9 and is written as two UTF-8 bytes, where decoding it as UTF-8 would lose
    // it.
    object[u"etag"_s] = QString::fromLatin1(entry.etag);
    object[u"lastModified"_s] = QString::fromLatin1(entry.lastModified);
    // The time is written in UTC to whole seconds, for example 2024-01-02T03:04:05Z.
    object[u"completed"_s] = entry.completed.toUTC().toString(Qt::ISODate);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A name with a backslash or newline gets a leading backslash on its line, which tells sha256sum
// to undo the escapes. For KB2/odd/back\slash.msu the line starts with a backslash and the name
// appears as KB2/odd/back\\slash.msu. Backslashes are doubled before newlines are replaced; the
// other way round, the backslash of each new \n would be doubled too.
QByteArray ChecksumLine(const ManifestEntry& entry)
{
    QByteArray name = entry.path.toUtf8();
    if (!name.contains('\\') && !name.contains('\n'))
        return entry.sha256 + "  " + name + '\n';
    return '\\' + entry.sha256 + "  " + name.replace("\\", "\\\\").replace("\n", "\\n") + '\n';
}

// Dates compare as points in time, so an entry read back matches even if its date is held in
// another time representation.
bool SameEntry(const ManifestEntry& a, const ManifestEntry& b)
{
    return a.path == b.path && a.size == b.size && a.sha256 == b.sha256 && a.url == b.url &&
           a.etag == b.etag && a.lastModified == b.lastModified && a.completed == b.completed;
}

// The tree is a subdirectory of one temporary directory, and the outside file lives in another.
// This leaves room for the lock beside the tree, where clearing the tree does not remove it.
class ManifestJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        ASSERT_TRUE(m_elsewhere.isValid());
        m_tree = m_program.path() + u"/RvWinUPD"_s;
        ASSERT_TRUE(QDir().mkpath(m_tree));
        m_outside = m_elsewhere.path() + u"/outside"_s;
        WriteBytes(m_outside, kOutsideBytes);
    }

    QString Top(const char* name) const { return m_tree + u'/' + QString::fromLatin1(name); }
    // Has to match the name the manifest code derives for this tree, since the tests plant objects
    // there and take the lock themselves.
    QString LockPath() const { return m_program.path() + u"/.RvWinUPD.manifest-lock"_s; }

    static constexpr const char* kOutsideBytes = "bytes outside the tree\n";
    QTemporaryDir m_program;
    QTemporaryDir m_elsewhere;
    QString m_tree;
    QString m_outside;
};

} // namespace

TEST_F(ManifestJournalTest, JournalFoldsIntoTodaysSortedFiles)
{
    // The paths are out of order and KB3/WIN10X6422H2/c.msu comes twice, so folding has to sort
    // and has to let the later record win: five journal lines become four entries, with "c,
    // fetched again" kept.
    const std::vector<ManifestEntry> recorded = {
        Entry(u"KB3/WIN10X6422H2/c.msu"_s, "c"),
        [] {
            // QJsonDocument writes a lone surrogate as an escape.
            ManifestEntry entry = Entry(u"7-Zip/7Z-1/b b.msi"_s, "b");
            entry.url += QChar(0xd800);
            return entry;
        }(),
        Entry(u"KB1/W\u00fcrde/a.msu"_s, "a"),
        Entry(u"KB2/odd/back\\slash.msu"_s, "d"),
        Entry(u"KB3/WIN10X6422H2/c.msu"_s, "c, fetched again"),
    };
    QByteArray journal;
    for (const ManifestEntry& entry : recorded) {
        const Error error = RecordInManifest(m_tree, entry);
        ASSERT_FALSE(error) << error.Reason().toStdString();
        journal += RecordLine(entry);
        // Comparing the whole journal after each call shows that recording only appends; the
        // earlier line for a repeated path stays until the fold.
        EXPECT_EQ(ReadBytes(Top(kManifestJournalName)), journal);
    }
    EXPECT_FALSE(QFile::exists(Top(kChecksumFileName)));
    EXPECT_FALSE(QFile::exists(Top(kManifestRecordName)));

    // The expected result: the map sorts by path, and insert_or_assign replaces the earlier entry
    // of a repeated path.
    std::map<QString, ManifestEntry> latest;
    for (const ManifestEntry& entry : recorded)
        latest.insert_or_assign(entry.path, entry);
    QByteArray sums;
    QByteArray records;
    for (const auto& [path, entry] : latest) {
        sums += ChecksumLine(entry);
        records += RecordLine(entry);
    }
    Error error = CompactManifest(m_tree);
    ASSERT_FALSE(error) << error.Reason().toStdString();
    EXPECT_FALSE(QFile::exists(Top(kManifestJournalName)));
    EXPECT_EQ(ReadBytes(Top(kChecksumFileName)), sums);
    EXPECT_EQ(ReadBytes(Top(kManifestRecordName)), records);
    // Hidden files are listed too, so a leftover temporary file such as .pwSHA256SUMS.new would
    // show up here.
    EXPECT_EQ(QDir(m_tree).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"MANIFEST.jsonl"_s, u"SHA256SUMS"_s}));

    // Nothing to fold: the files stay as they are.
    error = CompactManifest(m_tree);
    ASSERT_FALSE(error) << error.Reason().toStdString();
    EXPECT_EQ(ReadBytes(Top(kChecksumFileName)), sums);

    // A reader folds what was recorded since, and reads back what was written.
    const ManifestEntry later = Entry(u"KB1/W\u00fcrde/a.msu"_s, "a, fetched again");
    ASSERT_FALSE(RecordInManifest(m_tree, later));
    latest.insert_or_assign(later.path, later);
    const auto entries = ReadManifest(m_tree);
    ASSERT_TRUE(entries);
    // This must be fatal: the loop below advances through the map in step with the entries and
    // would run past its end if there were more of them.
    ASSERT_EQ(entries->size(), latest.size());
    auto want = latest.begin();
    for (const ManifestEntry& entry : *entries) {
        EXPECT_TRUE(SameEntry(entry, want->second)) << entry.path.toStdString();
        ++want;
    }
    // With the lock free, reading also folds the journal on disk. When another holder has the
    // lock, the journal stays, as the last test in this file checks.
    EXPECT_FALSE(QFile::exists(Top(kManifestJournalName)));
    records.clear();
    for (const auto& [path, entry] : latest)
        records += RecordLine(entry);
    EXPECT_EQ(ReadBytes(Top(kManifestRecordName)), records);
}

TEST_F(ManifestJournalTest, Sha256sumChecksTheCompactedTree)
{
#ifdef _WIN32
    GTEST_SKIP() << "sha256sum is a Linux program: a Windows process under Wine starts it but "
                    "cannot wait for it or read its exit status";
#endif
    // The names cover the plain form, a space and the escaped form, so the real program has to
    // parse each kind of line.
    const std::vector<std::pair<QString, QByteArray>> packages = {
        {u"KB1/A/a.msu"_s, "first package"},
        {u"KB1/A/with space.msu"_s, "second package"},
        {u"KB2/B/back\\slash.msu"_s, "third package"},
    };
    for (const auto& [path, body] : packages) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_tree + u'/' + path).absolutePath()));
        WriteBytes(m_tree + u'/' + path, body);
        ASSERT_FALSE(RecordInManifest(m_tree, Entry(path, body)));
    }
    ASSERT_FALSE(CompactManifest(m_tree));
    // The names in SHA256SUMS are relative to the tree, so the program is started there. Exit code
    // 0 means that every listed file was found and matched.
    EXPECT_EQ(test::RunProgram({"/usr/bin/sha256sum", "-c", "--quiet", "SHA256SUMS"},
                               m_tree.toStdString()),
              0);
    // Only the last letter changes and the length stays the same, so it takes the hash to notice.
    WriteBytes(m_tree + u"/KB1/A/with space.msu"_s, "second packagE");
    EXPECT_NE(test::RunProgram({"/usr/bin/sha256sum", "-c", "--quiet", "SHA256SUMS"},
                               m_tree.toStdString()),
              0);
}

// Whatever another account plants where the manifest code writes, nothing outside the
// tree changes, and what cannot be used is refused with its reason.
TEST_F(ManifestJournalTest, PlantedObjectsNeverLeadAWriteOutside)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    enum class Plant { Link, DanglingLink, Fifo, Foreign, HardLink };
    enum class Call { Record, Compact };
    // The rows fall into two groups. A planted lock or journal is refused, because those files are
    // opened and used in place. A planted temporary or final file is no obstacle, because the fold
    // puts its own file under that name.
    const struct
    {
        const char* where; // in the tree; "lock" for the lock file beside it
        Plant plant;
        Call call;
        bool result;
        // Part of the expected reason; the empty string of the successful rows is contained in any
        // reason.
        const char* error;
    } rows[] = {
        {"lock", Plant::Link, Call::Record, false, "is a symbolic link"},
        {"lock", Plant::DanglingLink, Call::Record, false, "is a symbolic link"},
        {"lock", Plant::Foreign, Call::Record, false, "belongs to another user"},
        {"MANIFEST.journal", Plant::Link, Call::Record, false, "is a symbolic link"},
        {"MANIFEST.journal", Plant::DanglingLink, Call::Record, false, "is a symbolic link"},
        {"MANIFEST.journal", Plant::Fifo, Call::Record, false, "not a regular file"},
        {"MANIFEST.journal", Plant::Foreign, Call::Record, false, "belongs to another user"},
        {"MANIFEST.journal", Plant::HardLink, Call::Record, false, "another name"},
        {"MANIFEST.journal", Plant::Link, Call::Compact, false, "is a symbolic link"},
        {"MANIFEST.journal", Plant::Fifo, Call::Compact, false, "not a regular file"},
        {".pwSHA256SUMS.new", Plant::Link, Call::Compact, true, ""},
        {".pwSHA256SUMS.new", Plant::DanglingLink, Call::Compact, true, ""},
        {".pwMANIFEST.jsonl.new", Plant::Link, Call::Compact, true, ""},
        {".pwMANIFEST.jsonl.new", Plant::Fifo, Call::Compact, true, ""},
        {"SHA256SUMS", Plant::Link, Call::Compact, true, ""},
        {"SHA256SUMS", Plant::Fifo, Call::Compact, true, ""},
        {"MANIFEST.jsonl", Plant::Link, Call::Compact, true, ""},
    };
    const ManifestEntry entry = Entry(u"KB1/A/a.msu"_s, "a");
    const QString dangling = m_elsewhere.path() + u"/not-there"_s;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.where) + " " + std::to_string(static_cast<int>(row.plant)) +
                     " " + std::to_string(static_cast<int>(row.call)));
        QDir(m_tree).removeRecursively();
        // The lock lies outside the tree, so it has to be removed separately, or one row's planted
        // lock would meet the next row.
        QFile::remove(LockPath());
        ASSERT_TRUE(QDir().mkpath(m_tree));
        // Gives the fold something to do. In rows that plant the journal itself, the removal below
        // takes this record away again to free the name.
        if (row.call == Call::Compact) {
            ASSERT_FALSE(RecordInManifest(m_tree, entry));
        }
        const QString where = std::string_view(row.where) == "lock"
                                  ? LockPath()
                                  : m_tree + u'/' + QString::fromLatin1(row.where);
        QFile::remove(where);
        const QByteArray name = QFile::encodeName(where);
        switch (row.plant) {
        case Plant::Link:
            ASSERT_TRUE(QFile::link(m_outside, where));
            break;
        case Plant::DanglingLink:
            ASSERT_TRUE(QFile::link(dangling, where));
            break;
        case Plant::Fifo:
            // Opening a FIFO for writing normally blocks until a reader appears, so code that
            // opened it without care would hang here rather than return an error.
            ASSERT_EQ(::mkfifo(name.constData(), 0666), 0);
            break;
        case Plant::Foreign:
            // The continue applies to the loop over the rows, so without root only this row is
            // skipped.
            if (::geteuid() != 0)
                continue; // giving a file to another user needs root
            WriteBytes(where, {});
            ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
            break;
        case Plant::HardLink:
            // A hard link is a regular file of the same owner, so only its link count gives it
            // away; an append through it would change the outside file. Both temporary directories
            // must be on one file system for this call to work.
            ASSERT_EQ(::link(QFile::encodeName(m_outside).constData(), name.constData()), 0);
            break;
        }

        const Error error =
            row.call == Call::Record ? RecordInManifest(m_tree, entry) : CompactManifest(m_tree);
        EXPECT_EQ(!error, row.result) << error.Reason().toStdString();
        EXPECT_TRUE(error.Reason().contains(QString::fromLatin1(row.error)))
            << error.Reason().toStdString();
        EXPECT_EQ(ReadBytes(m_outside), QByteArray(kOutsideBytes));
        // A write through the dangling link would have created its target.
        EXPECT_FALSE(QFileInfo::exists(dangling));
        if (row.result) {
            // The two files are this tree's own, whatever stood under their names.
            EXPECT_EQ(ReadBytes(Top(kChecksumFileName)), ChecksumLine(entry));
            EXPECT_EQ(ReadBytes(Top(kManifestRecordName)), RecordLine(entry));
            // Reading follows links, so matching bytes alone would not show that the link itself
            // was replaced.
            EXPECT_FALSE(QFileInfo(Top(kChecksumFileName)).isSymLink());
            EXPECT_FALSE(QFileInfo(Top(kManifestRecordName)).isSymLink());
            EXPECT_FALSE(QFile::exists(Top(kManifestJournalName)));
        }
    }
#endif
}

TEST_F(ManifestJournalTest, ALockHeldElsewhereIsWaitedForUntilStopped)
{
    const ManifestEntry first = Entry(u"KB1/A/a.msu"_s, "a");
    ASSERT_FALSE(RecordInManifest(m_tree, first));
    const QByteArray journal = ReadBytes(Top(kManifestJournalName));
    ASSERT_FALSE(journal.isEmpty());

    QFile holder(LockPath());
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    // The calls below run in this same process, so the lock has to shut out a second open of the
    // file, not just other processes.
    ASSERT_TRUE(TryLockFile(holder));

    const ManifestEntry second = Entry(u"KB2/B/b.msu"_s, "b");
    // The stop comes either before the call starts or from a second thread, at a moment that may
    // fall before or during the wait. The trace shows both flags: "01" is a stop in advance with a
    // compaction.
    for (const bool fromAnotherThread : {false, true}) {
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(std::to_string(fromAnotherThread) + std::to_string(compact));
            std::stop_source stop;
            // Declared after the stop source, so it is destroyed first: its destructor joins the
            // thread while the source it refers to still exists.
            std::jthread stopper;
            if (fromAnotherThread)
                stopper = std::jthread([&] { stop.request_stop(); });
            else
                stop.request_stop();
            const Error error = compact ? CompactManifest(m_tree, stop.get_token())
                                        : RecordInManifest(m_tree, second, stop.get_token());
            EXPECT_EQ(error.Kind(), ErrorKind::Stopped);
            EXPECT_TRUE(error.Reason().contains(u"stopped"_s)) << error.Reason().toStdString();
            // A stopped call leaves no trace: the journal keeps its bytes and no checksum file
            // appears.
            EXPECT_EQ(ReadBytes(Top(kManifestJournalName)), journal);
            EXPECT_FALSE(QFile::exists(Top(kChecksumFileName)));
        }
    }

    // A reader merges the journal in memory and leaves it for the lock's holder.
    const auto entries = ReadManifest(m_tree);
    ASSERT_TRUE(entries);
    // Just the first entry, since both attempts to record the second one were stopped.
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_TRUE(SameEntry(entries->front(), first));
    EXPECT_EQ(ReadBytes(Top(kManifestJournalName)), journal);

    // Closing the file releases the lock. The two calls below pass no stop token, so with the lock
    // still held they would have nothing to end their wait.
    holder.close();
    ASSERT_FALSE(RecordInManifest(m_tree, second));
    ASSERT_FALSE(CompactManifest(m_tree));
    EXPECT_EQ(ReadBytes(Top(kChecksumFileName)), ChecksumLine(first) + ChecksumLine(second));
}
