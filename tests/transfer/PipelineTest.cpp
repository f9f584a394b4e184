/*
 * Runs DownloadFile against scripted HTTP answers and checks the file that results, the
 * temporaries left and the requests sent. The helpers build raw responses whose headers can
 * promise more than the body delivers, which gives cut transfers and wrong ranges on demand. The
 * fixture's Download takes the number of retries, so a test controls how many of its answers are
 * used. Further tests plant links, FIFOs and foreign files where the download writes, swap a
 * partial file before Commit, and block the manifest's lock.
 */
#include "RecordingObserver.h"
#include "ScriptedServer.h"
#include "TestServer.h"
#include "TestSupport.h"

#include "transfer/DownloadFile.h"
#include "transfer/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::ReadBytes;
using patchwell::test::ScriptedServer;
using patchwell::test::SwapIn;
using patchwell::test::WriteBytes;

namespace {

constexpr int kLength = 1000;

// The pattern repeats after 23 bytes, so a piece stored 100 bytes off shows up in a comparison.
// Seed a gives the letters a to w and seed A gives A to W, so the two bodies differ at each
// position and a mix of them is noticed.
std::string Body(char seed)
{
    std::string body(kLength, '\0');
    for (int i = 0; i < kLength; ++i)
        body[static_cast<std::size_t>(i)] = static_cast<char>(seed + i % 23);
    return body;
}

const std::string kFirst = Body('a');
const std::string kSecond = Body('A');

// A whole answer, its body cut after `sent` bytes when sent is not -1.
std::string Whole(const std::string& body, const std::string& etag, int sent = -1)
{
    // Content-Length is the size of the full body even when less is sent: with 400 sent, the
    // header says 1000 and the connection then closes.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!etag.empty())
        head += "ETag: " + etag + "\r\n";
    return head + "Connection: close\r\n\r\n" + (sent < 0 ? body : body.substr(0, sent));
}

// A 206 of body from `first` on, claiming `range` and `total`.
std::string Partial(const std::string& body, const std::string& etag, int first, int last,
                    const std::string& total, int sent = -1)
{
    // The last position is inclusive, as in Content-Range: 400 to 999 are 600 bytes. The total is
    // a separate text, so a row can claim 2000 for a body of 1000.
    const std::string piece =
        body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                       std::to_string(first) + '-' + std::to_string(last) + '/' + total +
                       "\r\nContent-Length: " + std::to_string(piece.size()) + "\r\n";
    if (!etag.empty())
        head += "ETag: " + etag + "\r\n";
    return head + "Connection: close\r\n\r\n" + (sent < 0 ? piece : piece.substr(0, sent));
}

// A body of unknown length, chunked, cut after `sent` bytes without its last chunk.
std::string ChunkedCut(const std::string& body, const std::string& etag, int sent)
{
    char size[16];
    // Chunk sizes are written in hex: 400 becomes 190 and 1000 becomes 3e8.
    std::snprintf(size, sizeof size, "%x", sent);
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nETag: " + etag +
           "\r\nConnection: close\r\n\r\n" + size + "\r\n" + body.substr(0, sent) + "\r\n";
}

// The line breaks on both sides force a match of a whole header line, so bytes=400- is not found
// inside bytes=400-999.
bool HasHeader(const std::string& request, const std::string& line)
{
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

class PipelineTest : public ::testing::Test
{
protected:
    QString Target() const { return m_folder.path() + u"/kb.msu"_s; }

    DownloadOutcome Download(const ScriptedServer& server, std::int64_t expectedSize, int retries)
    {
        // Starts from the shared test options. One retry means two attempts, and the delay is cut
        // to a millisecond so that rows with several attempts stay fast.
        TransferOptions options = TestServer::Instance().Options();
        options.retries = retries;
        options.retryDelay = std::chrono::milliseconds(1);
        DownloadContext context(m_observer, options);
        return DownloadFile(context, QString::fromStdString(server.Url("/kb.msu")), Target(),
                            expectedSize);
    }

    QStringList Names() const
    {
        // Hidden files are listed too, otherwise a leftover partial file or record would go
        // unnoticed.
        QStringList names = QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    test::RecordingObserver m_observer;
    QTemporaryDir m_folder;
};

} // namespace

// Each row: what the server answers, in order; what must be under the package's name
// afterwards; and what the requests after the first must (not) carry.
TEST_F(PipelineTest, ResumeTakesOnlyTheRangeItAskedForOfTheSameBody)
{
    // The retries follow from the number of responses, and the two request lists apply to the
    // second request only.
    struct Case
    {
        const char* name;
        std::vector<std::string> responses;
        std::int64_t expectedSize; // 0: unknown
        DownloadResult result;
        const std::string* bytes; // nullptr: no package, no partial file left
        std::vector<std::string> secondRequestHas;
        std::vector<std::string> secondRequestLacks;
    };
    // In the first row 400 bytes arrive, the next request asks for bytes=400-, and the 600 bytes
    // from 400 to 999 complete the 1000. The rows with a wrong offset or total carry bytes of the
    // second body under the first one's ETag, so accepting them would spoil the comparison. In the
    // two rows of unknown length 410 bytes are there at the end, and the total of 1000 from the
    // 206 shows that this is not the whole.
    const Case cases[] = {
        {"continued under the same strong ETag",
         {Whole(kFirst, "\"a1\"", 400), Partial(kFirst, "\"a1\"", 400, 999, "1000")},
         kLength,
         DownloadResult::Downloaded,
         &kFirst,
         {"Range: bytes=400-", "If-Range: \"a1\""},
         {}},
        {"a 206 of another body starts over",
         {Whole(kFirst, "\"a1\"", 400), Partial(kSecond, "\"b2\"", 400, 999, "1000"),
          Whole(kSecond, "\"b2\"")},
         kLength,
         DownloadResult::Downloaded,
         &kSecond,
         {"Range: bytes=400-"},
         {}},
        {"without a validator the rest is never asked for",
         {Whole(kFirst, "", 400), Whole(kSecond, "")},
         kLength,
         DownloadResult::Downloaded,
         &kSecond,
         {},
         {"Range: bytes=400-"}},
        {"a 206 from another offset starts over",
         {Whole(kFirst, "\"a1\"", 400), Partial(kSecond, "\"a1\"", 300, 999, "1000"),
          Whole(kFirst, "\"a1\"")},
         kLength,
         DownloadResult::Downloaded,
         &kFirst,
         {"Range: bytes=400-"},
         {}},
        {"a 206 of another total starts over",
         {Whole(kFirst, "\"a1\"", 400), Partial(kSecond, "\"a1\"", 400, 999, "2000"),
          Whole(kFirst, "\"a1\"")},
         kLength,
         DownloadResult::Downloaded,
         &kFirst,
         {},
         {}},
        {"a 206 that no Range asked for is never stored",
         {Partial(kFirst, "\"a1\"", 400, 999, "1000"), Partial(kFirst, "\"a1\"", 400, 999, "1000")},
         kLength,
         DownloadResult::Failed,
         nullptr,
         {},
         {"Range: bytes=400-"}},
        {"a 206 that no Range asked for, then the whole body",
         {Partial(kFirst, "\"a1\"", 400, 999, "1000"), Whole(kFirst, "\"a1\"")},
         kLength,
         DownloadResult::Downloaded,
         &kFirst,
         {},
         {}},
        {"unknown length: a 206 that stops short of its total never completes",
         {ChunkedCut(kFirst, "\"a1\"", 400), Partial(kFirst, "\"a1\"", 400, 409, "1000")},
         0,
         DownloadResult::Failed,
         nullptr,
         {"Range: bytes=400-"},
         {}},
        {"unknown length: the total of a 206 is the length the body is held to",
         {ChunkedCut(kFirst, "\"a1\"", 400), Partial(kFirst, "\"a1\"", 400, 999, "1000", 10)},
         0,
         DownloadResult::Failed,
         nullptr,
         {"Range: bytes=400-"},
         {}},
        {"a 200 to a Range request replaces what had arrived",
         {Whole(kFirst, "\"a1\"", 400), Whole(kSecond, "\"b2\"")},
         kLength,
         DownloadResult::Downloaded,
         &kSecond,
         {"If-Range: \"a1\""},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use one folder and one target name, so a partial file from one row would be
        // continued by the next.
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
        ScriptedServer server(c.responses);
        // One attempt for each scripted answer, so a download that keeps failing ends with the
        // last of them.
        const int retries = static_cast<int>(c.responses.size()) - 1;
        EXPECT_EQ(Download(server, c.expectedSize, retries).result, c.result);
        if (c.bytes) {
            EXPECT_EQ(ReadBytes(Target()).toStdString(), *c.bytes);
            // After a success the package is the only file: the partial file and its record are
            // gone.
            EXPECT_EQ(Names(), QStringList{u"kb.msu"_s});
        } else {
            EXPECT_FALSE(QFile::exists(Target()));
        }
        const auto requests = server.Requests();
        EXPECT_GE(requests.size(), 2u);
        // The checks below index the second request, and an EXPECT does not stop the test when it
        // is not there.
        if (requests.size() < 2)
            continue;
        // The folder was just emptied, so the first request has nothing to continue.
        EXPECT_FALSE(HasHeader(requests[0], "Range: bytes=400-"));
        for (const std::string& line : c.secondRequestHas)
            EXPECT_TRUE(HasHeader(requests[1], line)) << line;
        for (const std::string& line : c.secondRequestLacks)
            EXPECT_FALSE(HasHeader(requests[1], line)) << line;
    }
}

// Each row: a body whose end must be known before it counts. What the server answers, in
// order; the size the catalogue knows (0: none); the outcome and its reason; and what
// the requests carried.
TEST_F(PipelineTest, OnlyABodyWhoseEndIsKnownCounts)
{
    // With neither a length nor chunks the body ends where the connection closes, and a cut looks
    // just like a proper end.
    const std::string closeDelimited = "HTTP/1.0 200 OK\r\n\r\n";
    // The answer to a request for what lies beyond the received bytes: the part after the slash
    // gives the whole length, 1000.
    const std::string confirmed = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes "
                                  "*/1000\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string gzip = Whole(kFirst, "\"a1\"");
    // Inserted right after the status line, as the first header. The body stays plain, since the
    // header alone must lead to the refusal.
    gzip.insert(gzip.find("\r\n") + 2, "Content-Encoding: gzip\r\n");
    // The helper leaves the last chunk out; adding the chunk of size 0 makes the body properly
    // finished.
    std::string chunked = ChunkedCut(kFirst, "\"a1\"", kLength) + "0\r\n\r\n";
    struct Case
    {
        const char* name;
        std::vector<std::string> responses;
        std::int64_t expectedSize;
        DownloadResult result;
        // Compared as a whole, so a change of wording in the downloader has to be made here too.
        // It is empty after a success.
        QString reason;
        int confirmFrom; // the Range of the request that asks whether more follows; -1: none
    };
    // With 1000 bytes received, the question is bytes=1000- and a 416 with a total of 1000
    // confirms the end. With 400 received, the same 416 shows that 600 are missing. A 200 to that
    // question confirms nothing, even with the same bytes. Where the catalogue's size or the last
    // chunk already settles the end, no second request is made.
    const Case cases[] = {
        {"no length, the end confirmed by a 416 of the received length",
         {closeDelimited + kFirst, confirmed},
         0,
         DownloadResult::Downloaded,
         {},
         kLength},
        {"no length, cut: the 416 tells the whole length",
         {closeDelimited + kFirst.substr(0, 400), confirmed},
         0,
         DownloadResult::Failed,
         u"short body: 400 bytes of 1000"_s,
         400},
        {"no length, and the server does not confirm the end",
         {closeDelimited + kFirst, Whole(kFirst, "")},
         0,
         DownloadResult::Failed,
         u"length unknown: the server gave no length, and did not confirm the end after 1000 "
         u"bytes"_s,
         kLength},
        {"no length, but the catalogue's size",
         {closeDelimited + kFirst},
         kLength,
         DownloadResult::Downloaded,
         {},
         -1},
        {"chunked: the last chunk tells the end", {chunked}, 0, DownloadResult::Downloaded, {}, -1},
        {"a length that disagrees with the known size",
         {Whole(kFirst, "\"a1\"")},
         kLength + 1,
         DownloadResult::Failed,
         u"the server's length, 1000 bytes, disagrees with the package's size, 1001 bytes"_s,
         -1},
        {"an encoded body nobody asked for",
         {gzip},
         kLength,
         DownloadResult::Failed,
         u"the server encoded the body (Content-Encoding: gzip), which was not asked for"_s,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
        ScriptedServer server(c.responses);
        // No retries, so a second request can only be the one that asks whether more follows.
        const DownloadOutcome outcome = Download(server, c.expectedSize, 0);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.reason, c.reason);
        if (c.result == DownloadResult::Downloaded) {
            EXPECT_EQ(ReadBytes(Target()).toStdString(), kFirst);
        } else {
            EXPECT_FALSE(QFile::exists(Target()));
        }
        const auto requests = server.Requests();
        // An exact count: an extra question fails the row just as a missing one does.
        EXPECT_EQ(requests.size(), c.confirmFrom < 0 ? 1u : 2u);
        // A client that offers encodings could get a body whose size and bytes are not the
        // package's own.
        for (const std::string& request : requests)
            EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
        if (c.confirmFrom >= 0 && requests.size() > 1) {
            EXPECT_TRUE(
                HasHeader(requests[1], "Range: bytes=" + std::to_string(c.confirmFrom) + '-'));
        }
    }
}

// Each row plants something where the download writes and checks that nothing outside
// the folder changes and that the download fails instead of counting as done.
TEST_F(PipelineTest, PlantedObjectsNeverSendAWriteOutsideTheFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    // The victim lies in a temporary folder of its own, so a change to it means that a write went
    // through a planted name.
    QTemporaryDir outside;
    const QString victim = outside.path() + u"/victim"_s;
    const QByteArray victimBytes = "precious bytes outside the tree";
    const QString partial = m_folder.path() + u'/' + PartFile::PartialName(u"kb.msu"_s);
    const QString record = m_folder.path() + u'/' + PartFile::RecordName(u"kb.msu"_s);

    struct Case
    {
        const char* name;
        // Called after the folder was emptied. The lambdas capture by reference, so they use the
        // paths declared above.
        std::function<void()> plant;
        // True where the row expects a failed download; in the others the package must arrive in
        // spite of the planted object.
        bool fails;
    };
    // What stands at the partial file's name must not be written to, so those rows fail. A link at
    // the record's name or the package's name is replaced. In the last row the victim gets exactly
    // 1000 bytes, so a size check that followed the link would take the package as already there.
    const Case cases[] = {
        {"a link at the partial file's name", [&] { ASSERT_TRUE(QFile::link(victim, partial)); },
         true},
        {"a FIFO at the partial file's name",
         [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(partial).constData(), 0666), 0); }, true},
        {"another account's file at the partial file's name",
         [&] {
             WriteBytes(partial, "theirs");
             // Only root can give the file away. Otherwise it stays this user's own leftover, and
             // the row then expects a normal download.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(QFile::encodeName(partial).constData(), 65534, 65534), 0);
             }
         },
         ::geteuid() == 0},
        {"a link at the validators' name", [&] { ASSERT_TRUE(QFile::link(victim, record)); },
         false},
        {"a link at the package's name of the expected size",
         [&] {
             WriteBytes(victim, QByteArray(kLength, 'x'));
             ASSERT_TRUE(QFile::link(victim, Target()));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
        // Written again for each row, because the last one changes the victim's content itself.
        WriteBytes(victim, victimBytes);
        c.plant();
        // Read after planting, so the row's own change to the victim is part of the comparison.
        const QByteArray before = ReadBytes(victim);
        ScriptedServer server({Whole(kFirst, "\"a1\"")});
        // Read only when regular: opening a FIFO would wait for a writer.
        const auto regularBytes = [&] {
            // isFile follows links, so links are left out by a check of their own.
            return QFileInfo(partial).isFile() && !QFileInfo(partial).isSymLink()
                       ? ReadBytes(partial)
                       : QByteArray();
        };
        const QByteArray partialBefore = regularBytes();
        const DownloadOutcome outcome = Download(server, kLength, 0);
        EXPECT_EQ(ReadBytes(victim), before);
        if (c.fails) {
            EXPECT_EQ(outcome.result, DownloadResult::Failed);
            EXPECT_FALSE(QFile::exists(Target()));
            // The planted file must be as it was: neither cut to zero nor appended to.
            EXPECT_EQ(regularBytes(), partialBefore);
        } else {
            // The planted name is replaced by the package, never written through.
            EXPECT_EQ(outcome.result, DownloadResult::Downloaded);
            EXPECT_EQ(ReadBytes(Target()).toStdString(), kFirst);
            // Reading the right bytes is not enough, as they could have come through a link that
            // still stands there.
            EXPECT_FALSE(QFileInfo(Target()).isSymLink());
        }
    }
#endif
}

// Plays the swap between the last write and Commit, which must notice that the name no longer
// leads to the file it wrote.
TEST_F(PipelineTest, APartialFileSwappedDuringTheTransferIsNeverPutInPlace)
{
    const QString partial = m_folder.path() + u'/' + PartFile::PartialName(u"kb.msu"_s);
    PartFile file(Target());
    ASSERT_EQ(file.Open(u"http://h/kb.msu"_s), PartFile::OpenResult::Opened);
    // Both texts have 10 bytes, so the size cannot give the swap away.
    ASSERT_TRUE(file.Write("good bytes", 10));
    // Another account swaps its own file in under the partial file's name.
    SwapIn(partial, "planted!!!");
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(QFile::exists(Target()));
    // The foreign file stays where it is: it is neither moved into place nor deleted.
    EXPECT_EQ(ReadBytes(partial), QByteArray("planted!!!"));
}

// The rows that are false are near misses: capital hex digits, another ending, an unknown name
// before .new, no leading dot, or nothing but the ending. A looser match would count a package
// such as .pwsh.msi as a temporary.
TEST_F(PipelineTest, OnlyTheExactTemporaryNamesAreTemporaries)
{
    struct Case
    {
        QString name;
        bool temporary;
    };
    const Case cases[] = {
        {PartFile::PartialName(u"a.msu"_s), true},
        {PartFile::RecordName(u"a.msu"_s), true},
        {u".pwSHA256SUMS.new"_s, true},
        {u".pwPatchSize.ini.new"_s, true},
        {u".kb.msu.a1B2c3.part"_s, true},
        {u".pwsh.msi"_s, false},
        {u".pw0123456789abcdef.msu"_s, false},
        {u".pw0123456789ABCDEF.part"_s, false},
        {u".pwfoo.new"_s, false},
        {u"kb.msu.part"_s, false},
        {u".part"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name.toStdString();
}

TEST_F(PipelineTest, APackageWhoseManifestLineCannotBeWrittenFails)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    // Another account's link where the manifest's lock goes.
    const QString tree = m_folder.path() + u"/RvWinUPD"_s;
    QDir().mkpath(tree + u"/KB1/A"_s);
    QTemporaryDir outside;
    const QString victim = outside.path() + u"/victim"_s;
    WriteBytes(victim, "untouched");
    // The lock's name is made from the tree's folder name and lies beside the tree, not in it.
    ASSERT_TRUE(QFile::link(victim, m_folder.path() + u"/.RvWinUPD.manifest-lock"_s));

    ScriptedServer server({Whole(kFirst, "\"a1\"")});
    DownloadContext context(m_observer, TestServer::Instance().Options());
    // Setting the tree makes the download record its package. The fixture's Download leaves it
    // unset, so the other tests here need no manifest.
    context.packageTree = tree;
    const DownloadOutcome outcome = DownloadFile(
        context, QString::fromStdString(server.Url("/kb.msu")), tree + u"/KB1/A/kb.msu"_s, kLength);
    // The outcome is Failed although the bytes are in place, because a package without its
    // manifest line does not count as done.
    EXPECT_EQ(outcome.result, DownloadResult::Failed);
    EXPECT_TRUE(outcome.reason.contains(u"manifest"_s)) << outcome.reason.toStdString();
    // The reason has to name both the manifest and the link, so that a failed transfer cannot pass
    // for this case.
    EXPECT_TRUE(outcome.reason.contains(u"symbolic link"_s)) << outcome.reason.toStdString();
    // The lock must not be opened through the link, which would reach a file outside the tree.
    EXPECT_EQ(ReadBytes(victim), QByteArray("untouched"));
    // The package itself arrived whole; only its line is missing, and the run says so.
    EXPECT_EQ(ReadBytes(tree + u"/KB1/A/kb.msu"_s).toStdString(), kFirst);
#endif
}
