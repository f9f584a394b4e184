#include "LoopbackPort.h"
#include "ScriptedServer.h"
#include "TestServer.h"
#include "TestSupport.h"

#include "platform/HttpBatch.h"
#include "platform/TransferEngine.h"
#include "platform/TransferLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::WaitFor;

namespace {

// A clock that moves only when the test moves it.
class ManualClock final : public TransferClock
{
public:
    Clock::time_point Now() const override
    {
        return Clock::time_point(std::chrono::nanoseconds(m_now.load()));
    }
    void Advance(std::chrono::nanoseconds by) { m_now += by.count(); }

private:
    std::atomic<std::int64_t> m_now{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// The transfer notices of this test's process.
class Notices
{
public:
    Notices()
    {
        SetTransferLog(
            [this](TransferLogLevel level, const QString& line) {
                if (level != TransferLogLevel::Notice)
                    return;
                std::lock_guard lock(m_mutex);
                m_lines.push_back(line.toStdString());
            },
            false);
    }
    ~Notices() { SetTransferLog({}, false); }
    // Copied whole: no text is shared with the engine's thread.
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One transfer on engine; its result once ended.
class Transfer
{
public:
    Transfer(TransferEngine& engine, const HttpOptions& options, const QString& url,
             std::stop_token stop = {})
    {
        HttpRequest request;
        request.url = url;
        request.stop = stop;
        request.onBody = [this](const char* data, std::size_t size) {
            std::lock_guard lock(m_mutex);
            m_body.append(data, static_cast<qsizetype>(size));
            return BodyTake::Taken;
        };
        m_future = m_promise.get_future();
        engine.Start(options, request, [this](const HttpResult& result) {
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_promise.set_value(result);
        });
    }
    bool Ended() const
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    qsizetype Received() const
    {
        std::lock_guard lock(m_mutex);
        return m_body.size();
    }
    QByteArray Body() const
    {
        std::lock_guard lock(m_mutex);
        return m_body;
    }
    HttpResult Result() { return m_future.get(); }

private:
    mutable std::mutex m_mutex;
    QByteArray m_body;
    bool m_ended = false;
    std::promise<HttpResult> m_promise;
    std::future<HttpResult> m_future;
};

std::string Answer(const std::string& status, const std::string& headers,
                   const std::string& body = "busy")
{
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

} // namespace

TEST(TransferEngine, AsksAgainOnlyAfterPassingStatusesAndWaitsAsLongAsAsked)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> answers;
        int retries;
        // The waits announced, in seconds; the clock is moved by each.
        std::vector<int> waits;
        long status; // of the end; 200 for the body "done"
    };
    const std::string done = Answer("200 OK", "", "done");
    const Case cases[] = {
        {"a Retry-After in seconds",
         {Answer("503 Service Unavailable", "Retry-After: 120\r\n"), done},
         2,
         {120},
         200},
        {"a Retry-After date, against the answer's Date",
         {Answer("429 Too Many Requests", "Date: Tue, 05 Jan 2027 01:00:00 GMT\r\n"
                                          "Retry-After: Tue, 05 Jan 2027 01:00:07 GMT\r\n"),
          done},
         1,
         {7},
         200},
        {"no Retry-After: the delay doubles",
         {Answer("504 Gateway Timeout", ""), Answer("408 Request Timeout", ""),
          Answer("500 Internal Server Error", ""), Answer("502 Bad Gateway", ""), done},
         4,
         {1, 2, 4, 8},
         200},
        {"the retries run out",
         {Answer("500 Internal Server Error", ""), Answer("500 Internal Server Error", ""), done},
         1,
         {1},
         500},
        {"501 is not asked again", {Answer("501 Not Implemented", ""), done}, 3, {}, 501},
        {"404 is not asked again", {Answer("404 Not Found", ""), done}, 3, {}, 404},
        {"a wait longer than two minutes ends the retries",
         {Answer("503 Service Unavailable", "Retry-After: 3600\r\n"), done},
         3,
         {},
         503},
        {"no retries asked for",
         {Answer("503 Service Unavailable", "Retry-After: 1\r\n"), done},
         0,
         {},
         503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Notices notices;
        const auto clock = std::make_shared<ManualClock>();
        TransferEngine engine({clock, 0});
        test::ScriptedServer server(c.answers);
        HttpOptions options;
        options.retries = c.retries;
        options.retryDelay = std::chrono::seconds(1);
        const QString url = QString::fromStdString(server.Url("/p.msu"));
        Transfer transfer(engine, options, url);
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            ASSERT_TRUE(WaitFor([&] { return notices.Lines().size() > i; }));
            const std::string line = notices.Lines()[i];
            const std::string said = "; retry " + std::to_string(i + 1) + " of " +
                                     std::to_string(c.retries) + " in " +
                                     std::to_string(c.waits[i]) + " s";
            EXPECT_TRUE(line.ends_with(said)) << line;
            // Asked again only once the clock has moved on by the wait.
            EXPECT_EQ(server.Requests().size(), i + 1);
            EXPECT_FALSE(transfer.Ended());
            clock->Advance(std::chrono::seconds(c.waits[i]));
            engine.Wake();
        }
        const HttpResult result = transfer.Result();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(server.Requests().size(), c.waits.size() + 1);
        EXPECT_EQ(notices.Lines().size(), c.waits.size());
        if (c.status == 200) {
            EXPECT_TRUE(result.Ok()) << result.error.toStdString();
            EXPECT_EQ(transfer.Body(), "done");
        } else {
            EXPECT_EQ(result.outcome, HttpOutcome::HttpStatus);
            // An error page is never delivered, whatever was retried.
            EXPECT_TRUE(transfer.Body().isEmpty());
        }
    }
}

TEST(TransferEngine, TheRetryWaitAndTheClampHoldNoThreadAndAStopEndsThem)
{
    auto& server = TestServer::Instance();
    const auto clock = std::make_shared<ManualClock>();
    // A clamp of 64 KiB a second on a clock that stands still: after its burst, nothing.
    constexpr std::int64_t kClamp = 64 * 1024;
    TransferEngine engine({clock, kClamp});
    const HttpOptions options = server.Options().ForAgent(kDownloadAgent);
    constexpr int kSize = 8 * 1024 * 1024;

    std::stop_source clampedStop;
    Transfer clamped(engine, options, server.Url("/packages/engine/clamped.bin?size=8388608"),
                     clampedStop.get_token());
    test::ScriptedServer busy({Answer("503 Service Unavailable", "Retry-After: 60\r\n")});
    const Notices notices;
    HttpOptions retried;
    retried.retries = 1;
    std::stop_source retryStop;
    Transfer waiting(engine, retried, QString::fromStdString(busy.Url("/p.msu")),
                     retryStop.get_token());
    ASSERT_TRUE(WaitFor([&] { return clamped.Received() > 0 && !notices.Lines().empty(); }));

    // Both wait on the engine's thread, and another request still gets its answer (its
    // headers alone: the clamp holds every body).
    HttpRequest head;
    head.url = server.Url("/packages/engine/third.bin?size=300000");
    head.onResponse = [](const HttpResult&) { return false; };
    const HttpResult third = engine.Run(options, head);
    EXPECT_EQ(third.outcome, HttpOutcome::Declined) << third.error.toStdString();
    EXPECT_EQ(third.contentLength, 300000);

    clampedStop.request_stop();
    retryStop.request_stop();
    const HttpResult clampedResult = clamped.Result();
    EXPECT_EQ(clampedResult.outcome, HttpOutcome::Stopped);
    // The burst and the blocks that arrived with it, far from the whole body.
    EXPECT_LT(clamped.Received(), kSize / 8);
    EXPECT_EQ(waiting.Result().outcome, HttpOutcome::Stopped);
    EXPECT_EQ(busy.Requests().size(), 1u);

    // Once the clock moves on, the clamp lets a body through, every byte of it.
    clock->Advance(std::chrono::minutes(1));
    std::stop_source movingStop;
    Transfer moving(engine, options, server.Url("/packages/engine/moving.bin?size=1048576"),
                    movingStop.get_token());
    bool moved = true;
    while (moved && !moving.Ended()) {
        const qsizetype before = moving.Received();
        // The clock goes on while the test looks: how far one piece sets the clamp back
        // depends on how the bytes arrive.
        moved = WaitFor([&] {
            clock->Advance(std::chrono::seconds(1));
            engine.Wake();
            return moving.Ended() || moving.Received() > before;
        });
    }
    // A transfer still under way ends before the test does: its end calls into it.
    if (!moved)
        movingStop.request_stop();
    const HttpResult movingResult = moving.Result();
    ASSERT_TRUE(moved) << moving.Received() << " bytes, then nothing";
    EXPECT_TRUE(movingResult.Ok());
    EXPECT_EQ(moving.Body(), TestServer::PackageBytes("/packages/engine/moving.bin", 1048576));
}

namespace {

// nginx serving files over HTTPS with HTTP/2 on a loopback port, with a certificate made
// for it.
class Http2Server
{
public:
    Http2Server()
    {
        const QString root = m_folder.path();
        m_ready =
            QProcess::execute(u"bash"_s, {QStringLiteral(PATCHWELL_SOURCE_DIR "/scripts/make-cert"),
                                          root + u"/cert"_s}) == 0;
        QDir(root).mkpath(u"www"_s);
        QDir(root).mkpath(u"logs"_s);
        const LoopbackPort port(false);
        m_port = port.Port();
        const QString config = uR"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%2 ssl http2;
        ssl_certificate %1/cert/server.crt;
        ssl_certificate_key %1/cert/server.key;
        root %1/www;
    }
}
)"_s.arg(root)
                                   .arg(m_port);
        test::WriteBytes(root + u"/nginx.conf"_s, config.toUtf8());
        m_nginx.setProcessChannelMode(QProcess::ForwardedChannels);
        m_nginx.start(u"nginx"_s, {u"-p"_s, root, u"-c"_s, root + u"/nginx.conf"_s});
        m_ready = m_ready && m_nginx.waitForStarted() &&
                  WaitFor([&] { return QFile::exists(root + u"/nginx.pid"_s); });
    }
    ~Http2Server()
    {
        m_nginx.kill();
        m_nginx.waitForFinished();
    }
    bool Ready() const { return m_ready; }
    QString CaFile() const { return m_folder.path() + u"/cert/ca.crt"_s; }
    QString Put(const QString& name, const QByteArray& bytes)
    {
        test::WriteBytes(m_folder.path() + u"/www/"_s + name, bytes);
        return u"https://127.0.0.1:%1/"_s.arg(m_port) + name;
    }

private:
    QTemporaryDir m_folder;
    QProcess m_nginx;
    int m_port = 0;
    bool m_ready = false;
};

} // namespace

// A body handler that has no room takes a block Later: only its own transfer waits, over
// HTTP/1 and as one of the streams of an HTTP/2 connection, and once the handler's client
// is woken every byte arrives, once and in order; a stop ends such a wait.
TEST(TransferEngine, AFullBodyHandlerHoldsBackOnlyItsOwnTransfer)
{
    // As above; and ThreadSanitizer allows no thread to start after nginx does, so the
    // HTTP/1 row, whose host name curl looks up on a thread, comes first.
    TransferEngine& engine = TransferEngine::Shared();
    constexpr int kSize = 8 * 1024 * 1024;
    constexpr qsizetype kRoom = 1024 * 1024;
    const auto check = [&](HttpOptions options, const QString& big, const QByteArray& bytes,
                           const QString& small, int httpVersion) {
        options.engine = &engine;
        const HttpClient client(options);
        std::mutex mutex;
        QByteArray body;
        bool roomMade = false;
        int laters = 0;
        HttpRequest request;
        request.url = big;
        request.onBody = [&](const char* data, std::size_t size) {
            std::lock_guard lock(mutex);
            if (!roomMade && body.size() >= kRoom) {
                ++laters;
                return BodyTake::Later;
            }
            body.append(data, static_cast<qsizetype>(size));
            return BodyTake::Taken;
        };
        // Shared with the engine's thread, which may still hold it when the wait ends.
        const auto bigEnded = std::make_shared<std::promise<HttpResult>>();
        std::future<HttpResult> bigResult = bigEnded->get_future();
        engine.Start(options, request,
                     [bigEnded](const HttpResult& result) { bigEnded->set_value(result); });
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(mutex);
            return laters > 0;
        }));

        // Another transfer on the same engine, to the same server, goes on to its end.
        QByteArray smallBody;
        HttpRequest other;
        other.url = small;
        other.onBody = [&](const char* data, std::size_t size) {
            smallBody.append(data, static_cast<qsizetype>(size));
            return BodyTake::Taken;
        };
        const HttpResult otherResult = client.Get(other);
        EXPECT_TRUE(otherResult.Ok()) << otherResult.error.toStdString();
        EXPECT_EQ(otherResult.httpVersion, httpVersion);
        if (httpVersion == 2) {
            EXPECT_EQ(otherResult.newConnections, 0); // a stream beside the held one
        }
        EXPECT_EQ(smallBody.size(), 300000);
        {
            std::lock_guard lock(mutex);
            // Held until woken: the engine did not offer the block again meanwhile.
            EXPECT_EQ(laters, 1);
            EXPECT_LT(body.size(), kSize);
            roomMade = true;
        }
        client.Wake();
        const HttpResult result = bigResult.get();
        EXPECT_TRUE(result.Ok()) << result.error.toStdString();
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(result.bodyBytes, kSize);
            EXPECT_TRUE(body == bytes) << body.size() << " bytes";
        }

        // A stop ends a transfer held so, though no room is ever made.
        std::stop_source stop;
        std::atomic<int> refused{0};
        HttpRequest neverRoom;
        neverRoom.url = big;
        neverRoom.stop = stop.get_token();
        neverRoom.onBody = [&refused](const char*, std::size_t) {
            ++refused;
            return BodyTake::Later;
        };
        const auto neverEnded = std::make_shared<std::promise<HttpResult>>();
        std::future<HttpResult> neverResult = neverEnded->get_future();
        engine.Start(options, neverRoom,
                     [neverEnded](const HttpResult& ended) { neverEnded->set_value(ended); });
        ASSERT_TRUE(WaitFor([&] { return refused > 0; }));
        stop.request_stop();
        const HttpResult stopped = neverResult.get();
        EXPECT_EQ(stopped.outcome, HttpOutcome::Stopped);
        EXPECT_EQ(stopped.bodyBytes, 0);
    };
    {
        SCOPED_TRACE("HTTP/1");
        auto& server = TestServer::Instance();
        check(server.Options().ForAgent(kDownloadAgent),
              server.Url("/packages/engine/full.bin?size=8388608"),
              TestServer::PackageBytes("/packages/engine/full.bin", kSize),
              server.Url("/packages/engine/small.bin?size=300000"), 1);
    }
#ifndef _WIN32 // nginx is a Linux program
    SCOPED_TRACE("HTTP/2");
    Http2Server nginx;
    ASSERT_TRUE(nginx.Ready()) << "nginx could not be started: scripts/setup installs it";
    HttpOptions options;
    options.caFile = nginx.CaFile();
    QByteArray bytes(kSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 5);
    check(options, nginx.Put(u"full.bin"_s, bytes), bytes,
          nginx.Put(u"small.bin"_s, QByteArray(300000, 's')), 2);
#endif
}

TEST(TransferEngine, ManyRequestsToAnHttp2ServerShareOneConnection)
{
#ifdef _WIN32
    GTEST_SKIP() << "nginx is a Linux program: the Windows build under Wine cannot start the "
                    "HTTP/2 server";
#endif
    // Its thread is started before the server's process: ThreadSanitizer reports races
    // that are none in a thread started after that.
    TransferEngine::Shared();
    Http2Server server;
    ASSERT_TRUE(server.Ready()) << "nginx could not be started: scripts/setup installs it";
    HttpOptions options;
    options.caFile = server.CaFile();
    constexpr std::size_t kCount = 200;
    std::vector<QString> urls;
    for (std::size_t i = 0; i < kCount; ++i)
        urls.push_back(
            server.Put(u"p%1.msu"_s.arg(i), QByteArray(1000 + static_cast<int>(i), 'x')));

    HttpBatch batch(options);
    std::vector<std::int64_t> lengths(kCount, -1);
    for (std::size_t i = 0; i < kCount; ++i) {
        HttpRequest request;
        request.url = urls[i];
        request.onResponse = [&lengths, i](const HttpResult& head) {
            lengths[i] = head.contentLength;
            return false;
        };
        batch.Add(i, request);
    }
    long connections = 0;
    std::size_t answers = 0;
    int overHttp2 = 0;
    ASSERT_TRUE(batch.Run(
        [&](std::size_t, const HttpResult& result) {
            ++answers;
            connections += result.newConnections;
            overHttp2 += result.httpVersion == 2;
            EXPECT_EQ(result.outcome, HttpOutcome::Declined) << result.error.toStdString();
        },
        {}));
    EXPECT_EQ(answers, kCount);
    EXPECT_EQ(overHttp2, static_cast<int>(kCount));
    EXPECT_EQ(connections, 1);
    for (std::size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(lengths[i], static_cast<std::int64_t>(1000 + i));
}
