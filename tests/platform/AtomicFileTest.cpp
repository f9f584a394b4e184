/*
 * Takes an atomic file writer through open, piecewise writes and then commit, failure, cancel or
 * destruction, and checks what the folder holds after each. Each case works in a temporary folder
 * of its own, so a full listing shows both what became of the target and whether a working copy
 * was left behind. The rule checked throughout is that the name holds either the old bytes or the
 * complete new ones. Failures are provoked with a real file size limit or real folder permissions,
 * not simulated.
 */
#include "platform/AtomicFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

#include <cstring>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::WriteBytes;

namespace {

// Bytes that differ from one offset to the next, so a cut or shifted copy shows.
QByteArray Pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 251 term is needed because i * 131 alone repeats every 256 bytes, which would hide a
    // copy shifted by 256. With seed 1 the bytes start 1, 132, 7, the third being 263 & 0xff.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xff);
    return bytes;
}

QStringList EntriesOf(const QString& folder)
{
    // Hidden and system entries are included, so a leftover copy with a leading dot in its name is
    // still seen.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

TEST(AtomicFile, ACommittedCopyReplacesTheFileWhole)
{
    const struct
    {
        const char* what;
        // No value means that no file exists at first, which is not the same as an empty file.
        std::optional<QByteArray> before;
        // One Write call each, in this order. With no pieces the case goes from Open straight to
        // Commit, which must leave an empty file.
        std::vector<QByteArray> pieces;
    } cases[] = {
        {"a new file", std::nullopt, {"[S]\r\nk=v\r\n"}},
        {"shorter than the old file", Pattern(5000, 1), {"abc"}},
        {"in pieces, one empty", "old", {"a", "", "bc", Pattern(50000, 2), "\r\n"}},
        {"nothing written empties it", "old", {}},
        {"larger than any buffer", Pattern(100, 3), {Pattern(3 << 20, 4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"target.ini"_s);
        if (c.before)
            WriteBytes(path, *c.before);
        QByteArray expected;
        AtomicFile file(path);
        ASSERT_TRUE(file.Open()) << file.Failure().Reason().toStdString();
        for (const QByteArray& piece : c.pieces) {
            ASSERT_TRUE(file.Write(piece)) << file.Failure().Reason().toStdString();
            expected += piece;
        }
        // Nothing shows under the name before the commit.
        EXPECT_EQ(QFile::exists(path), c.before.has_value());
        // The old content must still be readable here, although all the new bytes have already
        // been handed over.
        EXPECT_EQ(ReadBytes(path), c.before.value_or(QByteArray()));

        ASSERT_TRUE(file.Commit()) << file.Failure().Reason().toStdString();
        EXPECT_FALSE(file.Failure()) << file.Failure().Reason().toStdString();
        EXPECT_EQ(ReadBytes(path), expected);
        EXPECT_EQ(QFileInfo(path).size(), expected.size());
        // A single entry shows that the commit left no working copy beside the target.
        EXPECT_EQ(EntriesOf(folder.path()), QStringList{u"target.ini"_s});
    }
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndRemovesTheCopy)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoFileSizeLimit << "; " << test::kNoUnwritableFolders;
#endif
    const QByteArray before = "[KB1]\r\nX64=100\r\n";
    const struct
    {
        const char* what;
        QByteArray content;
        std::int64_t sizeLimit; // 0: none
        bool unwritableFolder;
        int expectedErrno; // 0: a cut write, which Qt gives no system reason for
    } cases[] = {
        // A small copy stays in a buffer until the commit writes it out; a large one
        // reaches the limit while it is written.
        {"full disk, last bytes buffered", Pattern(10000, 5), 4096, false, 0},
        {"full disk, written through", Pattern(200000, 6), 4096, false, 0},
        {"folder not writable", "[KB1]\r\nX64=200\r\n", 0, true, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir top;
        const QString folder = top.filePath(u"db"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + u"/PatchSize.ini"_s;
        WriteBytes(path, before);
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther;
        // Writable by all, so that only the folder stops the unprivileged user.
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther));
        // A temporary folder is private to its owner. Without this the unprivileged user could not
        // even reach the target, and the case would fail for another reason than the one it tests.
        ASSERT_TRUE(QFile::setPermissions(top.path(), open));
        if (c.unwritableFolder) {
            // This leaves mode 0505: the folder can be listed and entered, but no new entry can be
            // created in it.
            ASSERT_TRUE(QFile::setPermissions(folder, open & ~QFileDevice::WriteOwner));
        }

        // With no errno expected the text is empty, and contains() then accepts whatever reason is
        // given.
        const QString reason =
            c.expectedErrno ? QString::fromLocal8Bit(std::strerror(c.expectedErrno)) : QString();
        // The verdict is returned as a bool instead of asserted inside, so the same steps can run
        // directly, under the size limit or through AsUnprivilegedUser.
        const auto attempt = [&] {
            AtomicFile file(path);
            // The chain stops at the first step that fails, so the reason read below belongs to
            // that step.
            bool done = file.Open() && file.Write(c.content) && file.Commit();
            // Once failed, it stays failed and keeps its first reason.
            done = file.Write("more") || file.Commit() || done;
            return !done && file.Failure() && file.Failure().Reason().contains(reason);
        };
        bool failedAsExpected = false;
        if (c.sizeLimit != 0) {
            // The limit object lives only in this block and is destroyed before the results are
            // read back.
            const test::FileSizeLimit limit(c.sizeLimit);
            ASSERT_TRUE(limit.Set());
            failedAsExpected = attempt();
        } else {
            failedAsExpected = c.unwritableFolder ? test::AsUnprivilegedUser(attempt) : attempt();
        }
        // Write permission returns before the checks, so that the temporary folder can be emptied
        // and removed even if one of them fails.
        ASSERT_TRUE(QFile::setPermissions(folder, open));

        EXPECT_TRUE(failedAsExpected) << "expected to fail with " << reason.toStdString();
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(EntriesOf(folder), QStringList{u"PatchSize.ini"_s});
    }
}

TEST(AtomicFile, AnUncommittedCopyNeverReplacesTheFile)
{
    const QByteArray before = Pattern(3000, 7);
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "dropped");
        QTemporaryDir folder;
        const QString path = folder.filePath(u"target.ini"_s);
        WriteBytes(path, before);
        {
            // The inner scope ends the object's life before the final checks. In the dropped case
            // its destructor is the only thing that can remove the copy.
            AtomicFile file(path);
            ASSERT_TRUE(file.Open());
            ASSERT_TRUE(file.Write(Pattern(40000, 8)));
            if (cancelled) {
                file.Cancel();
                // Cancelling must remove the copy at once, while the object still exists.
                EXPECT_EQ(EntriesOf(folder.path()), QStringList{u"target.ini"_s});
                // A cancelled file takes no more bytes and cannot be committed later.
                EXPECT_FALSE(file.Write("more"));
                EXPECT_FALSE(file.Commit());
            }
        }
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(EntriesOf(folder.path()), QStringList{u"target.ini"_s});
    }
}

} // namespace
