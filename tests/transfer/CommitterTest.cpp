#include "TestSupport.h"

#include "model/Manifest.h"
#include "platform/SafeFolder.h"
#include "transfer/BodySink.h"
#include "transfer/Committer.h"
#include "transfer/PartFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::SwapIn;
using patchwell::test::WriteBytes;

namespace {

std::uint64_t InodeOf(const QString& path)
{
    const std::optional<FileStamp> stamp = StampOfPath(path);
    return stamp ? stamp->inode : 0;
}

// The layout of a signed cabinet of `size` bytes: its header with the reserve that says
// where the signature's `signatureSize` bytes lie (at the end), one folder entry, data.
QByteArray SignedCabLayout(qsizetype size, qsizetype signatureSize)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 60; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131) >> 2);
    const auto put = [&](qsizetype at, qint64 value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    bytes.replace(0, 4, "MSCF");
    put(4, 0, 4);
    put(8, size - signatureSize, 4);
    put(16, 68, 4); // the file entries, after the one folder's
    put(24, 0x0103, 2);
    put(26, 1, 2);
    put(28, 1, 2);
    put(30, 0x0004, 2); // a reserve is present
    put(36, 20, 4);
    put(40, 0x00100000, 4);
    put(44, size - signatureSize, 4);
    put(48, signatureSize, 4);
    return bytes;
}

// What a signature of the layout signs: all but the reserved word, the fields about the
// signature and the signature itself.
QByteArray CoveredDigest(const QByteArray& bytes, qsizetype signatureAt)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(bytes.mid(0, 4));
    hash.addData(bytes.mid(8, 26));
    hash.addData(bytes.mid(56, signatureAt - 56));
    return hash.result().toHex();
}

// A sink whose Take, when the full ring answers Later, waits until room is made and
// offers the block again, as the transfer engine does.
class WaitingSink
{
public:
    explicit WaitingSink(PartFile& file)
        : m_sink(file, [this] {
              std::lock_guard lock(m_mutex);
              m_roomMade = true;
              m_changed.notify_all();
          })
    {}
    BodyTake Take(const char* data, std::size_t size)
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                m_roomMade = false;
            }
            const BodyTake taken = m_sink.Take(data, size);
            if (taken != BodyTake::Later)
                return taken;
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_roomMade; });
        }
    }
    bool Drain() { return m_sink.Drain(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_roomMade = false;
    BodySink m_sink; // last: its threads may call back until it is gone
};

} // namespace

// Bodies handed over together are each put in place after their own flush, and the
// journal names exactly those in place, with the stat record of the file there: a body
// whose partial file was swapped meanwhile never goes in, nor into the journal.
TEST(Committer, TheJournalNamesExactlyTheBodiesPutInPlace)
{
    QTemporaryDir folder;
    const QString root = folder.path() + u"/RvWinUPD"_s;
    ASSERT_TRUE(QDir().mkpath(root));
    struct Case
    {
        QString path;
        QByteArray body;
        bool swapped;
    };
    const std::vector<Case> cases = {
        {u"KB1/X64/a.msu"_s, "first body", false},
        {u"KB2/X64/b.msu"_s, "second body", true},
        {u"KB3/X64/c.msu"_s, QByteArray(3 << 20, 'c'), false},
    };
    std::map<QString, Error> failures;
    {
        Committer committer;
        for (const Case& c : cases) {
            auto file = std::make_unique<PartFile>(root + u'/' + c.path, root);
            ASSERT_EQ(file->Open(u"https://h/"_s + c.path), PartFile::OpenResult::Opened);
            ASSERT_TRUE(file->Write(c.body.constData(), c.body.size()));
            if (c.swapped) {
                SwapIn(file->PartialPath(), "planted");
            }
            ManifestEntry entry;
            entry.path = c.path;
            entry.size = c.body.size();
            entry.sha256 = file->Sha256Hex();
            entry.url = u"https://h/"_s + c.path;
            entry.completed = QDateTime::currentDateTimeUtc();
            committer.Submit(
                std::move(file), entry, root,
                [&failures, path = c.path](const Error& failure) { failures[path] = failure; });
        }
    }
    std::map<QString, std::uint64_t> journalled;
    for (const QByteArray& line : ReadBytes(root + u"/MANIFEST.journal"_s).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        journalled[object[u"path"_s].toString()] =
            static_cast<std::uint64_t>(object[u"inode"_s].toInteger());
    }
    ASSERT_EQ(failures.size(), cases.size());
    for (const Case& c : cases) {
        const QString target = root + u'/' + c.path;
        if (c.swapped) {
            EXPECT_EQ(failures[c.path].Kind(), ErrorKind::Refused);
            EXPECT_TRUE(failures[c.path].Reason().contains(u"replaced by another file"_s))
                << failures[c.path].Reason().toStdString();
            EXPECT_FALSE(QFile::exists(target));
            EXPECT_EQ(journalled.count(c.path), 0u);
        } else {
            EXPECT_FALSE(failures[c.path]) << failures[c.path].Reason().toStdString();
            EXPECT_EQ(ReadBytes(target), c.body);
            ASSERT_EQ(journalled.count(c.path), 1u);
            EXPECT_EQ(journalled[c.path], InodeOf(target));
        }
    }
}

// A batch of more bodies than the committer flushes side by side: held back behind the
// first body's end until all are handed over, so that they are one batch. Each is put
// in place after its own flush, a swapped one never, and the journal names exactly
// those in place.
TEST(Committer, ABatchFlushedSideBySidePutsEachBodyInPlace)
{
    QTemporaryDir folder;
    const QString root = folder.path() + u"/RvWinUPD"_s;
    ASSERT_TRUE(QDir().mkpath(root));
    constexpr int kBodies = 21;
    const auto swapped = [](int i) { return i % 7 == 3; };
    std::map<QString, Error> failures;
    std::mutex failuresMutex;
    std::promise<void> allHandedOver;
    std::shared_future<void> handedOver = allHandedOver.get_future().share();
    {
        Committer committer;
        for (int i = 0; i < kBodies; ++i) {
            const QString path = u"KB%1/X64/p%1.msu"_s.arg(i);
            auto file = std::make_unique<PartFile>(root + u'/' + path, root);
            ASSERT_EQ(file->Open(u"https://h/"_s + path), PartFile::OpenResult::Opened);
            const QByteArray body = "body " + QByteArray::number(i);
            ASSERT_TRUE(file->Write(body.constData(), body.size()));
            if (swapped(i))
                SwapIn(file->PartialPath(), "planted");
            ManifestEntry entry;
            entry.path = path;
            entry.size = body.size();
            entry.sha256 = file->Sha256Hex();
            entry.completed = QDateTime::currentDateTimeUtc();
            committer.Submit(std::move(file), entry, root, [&, i, path](const Error& failure) {
                if (i == 0)
                    handedOver.wait();
                std::lock_guard lock(failuresMutex);
                failures[path] = failure;
            });
        }
        allHandedOver.set_value();
    }
    QSet<QString> journalled;
    for (const QByteArray& line : ReadBytes(root + u"/MANIFEST.journal"_s).split('\n')) {
        if (!line.isEmpty())
            journalled.insert(QJsonDocument::fromJson(line).object()[u"path"_s].toString());
    }
    ASSERT_EQ(failures.size(), std::size_t(kBodies));
    for (int i = 0; i < kBodies; ++i) {
        const QString path = u"KB%1/X64/p%1.msu"_s.arg(i);
        const QString target = root + u'/' + path;
        if (swapped(i)) {
            EXPECT_EQ(failures[path].Kind(), ErrorKind::Refused) << i;
            EXPECT_TRUE(failures[path].Reason().contains(u"replaced by another file"_s)) << i;
            EXPECT_FALSE(QFile::exists(target)) << i;
            EXPECT_FALSE(journalled.contains(path)) << i;
        } else {
            EXPECT_FALSE(failures[path]) << failures[path].Reason().toStdString();
            EXPECT_EQ(ReadBytes(target), "body " + QByteArray::number(i));
            EXPECT_TRUE(journalled.contains(path)) << i;
        }
    }
    EXPECT_EQ(journalled.size(), kBodies - 3);
}

// Lines appended together follow a line that a crash cut short on lines of their own.
TEST(Committer, ABatchOfLinesNeverJoinsATornLine)
{
    QTemporaryDir folder;
    const QString root = folder.path();
    WriteBytes(root + u"/MANIFEST.journal"_s, "{\"path\":\"torn");
    std::vector<ManifestEntry> entries(3);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].path = u"KB%1/X/p.msu"_s.arg(i);
        entries[i].size = 1;
        entries[i].sha256 = QByteArray(64, 'a');
        entries[i].completed = QDateTime::currentDateTimeUtc();
    }
    const Error error = RecordInManifest(root, entries);
    ASSERT_FALSE(error) << error.Reason().toStdString();
    const QList<QByteArray> lines = ReadBytes(root + u"/MANIFEST.journal"_s).split('\n');
    ASSERT_EQ(lines.size(), 5); // the torn line, three lines, and the end of the last
    EXPECT_EQ(lines[0], QByteArray("{\"path\":\"torn"));
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(QJsonDocument::fromJson(lines[qsizetype(i) + 1]).object()[u"path"_s].toString(),
                  entries[i].path);
    EXPECT_TRUE(lines[4].isEmpty());
}

// Bytes taken in pieces of any size, across the ring's buffers and around them, reach
// the file in order and its hash whole, and the file can be used again once drained;
// whether the sink starts at an offset its blocks can be written at past the system's
// cache or not.
TEST(BodySink, BytesReachTheFileAndTheHashInOrder)
{
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    folders.push_back(std::make_unique<QTemporaryDir>());
    // And on a file system that is written through its cache alone, where there is one.
    if (QFileInfo(u"/dev/shm"_s).isDir())
        folders.push_back(std::make_unique<QTemporaryDir>(u"/dev/shm/pw-sink-XXXXXX"_s));
    QByteArray body(9 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7919) >> 3);
    struct Case
    {
        qsizetype before; // bytes written as a small body writes them, before the sink
        qsizetype piece;
    };
    const Case cases[] = {{100, 1},   {100, 16384},          {100, 1 << 20}, {100, (3 << 20) + 5},
                          {0, 16384}, {4096, (1 << 20) + 3}, {5000, 1 << 20}};
    for (const auto& folder : folders)
        for (const Case& row : cases) {
            SCOPED_TRACE(folder->path().toStdString() + ": " + std::to_string(row.before) +
                         " then pieces of " + std::to_string(row.piece));
            const QString target = folder->path() + u"/big.msu"_s;
            const qsizetype piece = row.piece;
            PartFile file(target);
            ASSERT_EQ(file.Open(u"https://h/big.msu"_s), PartFile::OpenResult::Opened);
            ASSERT_TRUE(file.Write(body.constData(), row.before));
            {
                WaitingSink sink(file);
                const qsizetype step = piece == 1 ? 4093 : piece; // one byte at a time is slow
                for (qsizetype at = row.before; at < body.size(); at += step)
                    ASSERT_EQ(sink.Take(body.constData() + at,
                                        static_cast<std::size_t>(std::min(step, body.size() - at))),
                              BodyTake::Taken);
                ASSERT_TRUE(sink.Drain());
            }
            EXPECT_EQ(file.Size(), body.size());
            EXPECT_EQ(file.Sha256Hex(),
                      QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
            ASSERT_TRUE(file.Commit());
            EXPECT_EQ(ReadBytes(target), body);
        }
}

// The Authenticode digest is taken beside the hash, whatever the pieces, and a resumed
// body adds the bytes already on disk first; a file that keeps none has none.
TEST(BodySink, TheSignedDigestIsTakenBesideTheHashAndAcrossAResume)
{
    QTemporaryDir folder;
    const QString target = folder.path() + u"/kb1.cab"_s;
    const qsizetype signatureSize = 1000;
    const QByteArray body = SignedCabLayout(5 * 1024 * 1024 + 3, signatureSize);
    const QByteArray expected = CoveredDigest(body, body.size() - signatureSize);
    const QString url = u"https://h/kb1.cab"_s;
    for (const qsizetype resumeAt : {qsizetype(0), qsizetype(59), qsizetype((1 << 20) + 7)}) {
        SCOPED_TRACE(resumeAt);
        if (resumeAt > 0) {
            PartFile first(target);
            first.TrackSignedDigest();
            ASSERT_EQ(first.Open(url), PartFile::OpenResult::Opened);
            BodyValidators validators;
            validators.url = url;
            validators.etag = "\"e1\"";
            validators.length = body.size();
            ASSERT_TRUE(first.SaveValidators(validators));
            ASSERT_TRUE(first.Write(body.constData(), resumeAt));
            EXPECT_TRUE(first.SignedDigestHex().isEmpty());
        }
        PartFile file(target);
        file.TrackSignedDigest();
        ASSERT_EQ(file.Open(url), PartFile::OpenResult::Opened);
        ASSERT_EQ(file.Size(), resumeAt);
        {
            WaitingSink sink(file);
            for (qsizetype at = resumeAt; at < body.size(); at += 65537)
                ASSERT_EQ(sink.Take(body.constData() + at,
                                    static_cast<std::size_t>(
                                        std::min<qsizetype>(65537, body.size() - at))),
                          BodyTake::Taken);
            ASSERT_TRUE(sink.Drain());
        }
        EXPECT_EQ(file.SignedDigestHex(), expected);
        EXPECT_EQ(file.Sha256Hex(),
                  QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        file.Discard();
    }
    PartFile plain(target);
    ASSERT_EQ(plain.Open(url), PartFile::OpenResult::Opened);
    {
        WaitingSink sink(plain);
        ASSERT_EQ(sink.Take(body.constData(), static_cast<std::size_t>(body.size())),
                  BodyTake::Taken);
        ASSERT_TRUE(sink.Drain());
    }
    EXPECT_TRUE(plain.SignedDigestHex().isEmpty());
    EXPECT_EQ(plain.Size(), body.size());
}
