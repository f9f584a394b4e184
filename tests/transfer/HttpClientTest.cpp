/*
 * Runs HttpClient against the shared TestServer and against local ports that refuse or never
 * answer, and checks the outcome, status, byte counts and error of the result. Most tests go
 * through Fetch, which builds the options and a fresh client per request; the query part of the
 * address tells the server what size, delay or fault to produce. The server outlives the single
 * test and answers questions by path, so a test that asks for a request count uses a path no other
 * test here requests.
 */
#include "LoopbackPort.h"
#include "TestServer.h"

#include "platform/HttpClient.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Get returns the finished result, so the callback may hold the caller's pointer. A null body
// discards the bytes but still reports them as taken, so the transfer runs to its end. Only the
// stall limit varies between tests; the connect limit stays at two seconds.
HttpResult Fetch(const QString& url, QByteArray* body = nullptr,
                 std::chrono::milliseconds stall = std::chrono::milliseconds(2000))
{
    HttpOptions options = TestServer::Instance().Options().ForAgent(kDownloadAgent);
    options.stallTimeout = stall;
    options.connectTimeout = std::chrono::milliseconds(2000);
    HttpRequest request;
    request.url = url;
    request.onBody = [body](const char* data, std::size_t size) {
        if (body)
            body->append(data, static_cast<qsizetype>(size));
        return BodyTake::Taken;
    };
    return HttpClient(options).Get(request);
}

} // namespace

TEST(HttpClient, DeliversTheWholeBodyWithStatusLengthAndAgent)
{
    auto& server = TestServer::Instance();
    QByteArray body;
    const HttpResult result = Fetch(server.Url("/packages/client/whole.bin?size=300000"), &body);
    EXPECT_EQ(result.outcome, HttpOutcome::Ok) << result.error.toStdString();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.contentLength, 300000);
    EXPECT_EQ(result.bodyBytes, 300000);
    EXPECT_EQ(body, TestServer::PackageBytes("/packages/client/whole.bin", 300000));
    // The agent is spelled out rather than taken from kDownloadAgent, so a change to that
    // constant's value fails here.
    EXPECT_EQ(server.Server().LastUserAgent("/packages/client/whole.bin"), "DaDavazor");
}

// The two calls to Fetch use two separate HttpClient objects, so an equal client port means the
// open connection outlives the client that made it.
TEST(HttpClient, ReusesTheConnectionForTheSameHost)
{
    auto& server = TestServer::Instance();
    ASSERT_TRUE(Fetch(server.Url("/packages/client/reuse-1.bin?size=1000")).Ok());
    ASSERT_TRUE(Fetch(server.Url("/packages/client/reuse-2.bin?size=1000")).Ok());
    EXPECT_EQ(server.Server().LastClientPort("/packages/client/reuse-1.bin"),
              server.Server().LastClientPort("/packages/client/reuse-2.bin"));
}

TEST(HttpClient, FollowsRedirectsAndGivesUpOnALoop)
{
    auto& server = TestServer::Instance();
    QByteArray body;
    const HttpResult followed =
        Fetch(server.Url("/redirect?to=%2Fpackages%2Fclient%2Ftarget.bin"), &body);
    EXPECT_EQ(followed.outcome, HttpOutcome::Ok) << followed.error.toStdString();
    // The target address carries no size, so the server's default for that path applies. An equal
    // size also shows that nothing from the redirect answer itself was put in front of the body.
    EXPECT_EQ(body.size(), DefaultPackageSize("/packages/client/target.bin"));

    const HttpResult loop = Fetch(server.Url("/redirect-loop"));
    EXPECT_EQ(loop.outcome, HttpOutcome::Network);
    EXPECT_FALSE(loop.error.isEmpty());
}

TEST(HttpClient, FailuresAreNamedAndErrorPagesAreNeverDelivered)
{
    struct Case
    {
        const char* query;
        HttpOutcome outcome;
        long status;
    };
    // A dropped transfer keeps status 200, because the status line arrives before the body breaks
    // off. Without a declared length the two endings must still be told apart: a cut at 40000 of
    // 100000 bytes is ShortBody, while a proper end is Ok.
    const Case cases[] = {
        {"fault=404", HttpOutcome::HttpStatus, 404},
        {"fault=500", HttpOutcome::HttpStatus, 500},
        {"fault=drop", HttpOutcome::ShortBody, 200},
        {"fault=no-length&drop-at=40000", HttpOutcome::ShortBody, 200},
        {"fault=no-length", HttpOutcome::Ok, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        QByteArray body;
        const HttpResult result =
            Fetch(TestServer::Instance().Url(
                      std::string("/packages/client/fault.bin?size=100000&") + c.query),
                  &body);
        EXPECT_EQ(result.outcome, c.outcome) << result.error.toStdString();
        EXPECT_EQ(result.status, c.status);
        // Only error statuses promise an empty body; a short body may already have handed over its
        // first bytes.
        if (c.status != 200) {
            EXPECT_TRUE(body.isEmpty());
        }
        if (c.outcome == HttpOutcome::Ok) {
            EXPECT_EQ(body, TestServer::PackageBytes("/packages/client/fault.bin", 100000));
        }
    }
}

TEST(HttpClient, ConnectionFailuresAndSilenceEndInTime)
{
    const LoopbackPort refused(false);
    const HttpResult refusedResult = Fetch(u"https://127.0.0.1:%1/x"_s.arg(refused.Port()));
    EXPECT_EQ(refusedResult.outcome, HttpOutcome::Network);

    const LoopbackPort silent(true);
    const HttpResult silentResult = Fetch(u"https://127.0.0.1:%1/x"_s.arg(silent.Port()), nullptr,
                                          std::chrono::milliseconds(300));
    EXPECT_EQ(silentResult.outcome, HttpOutcome::TimedOut);

    // Here the server does accept the request but holds its answer for 3000 against a stall limit
    // of 300 ms, so the limit must also cover the wait for the first byte.
    const HttpResult slow =
        Fetch(TestServer::Instance().Url("/packages/client/slow.bin?latency=3000"), nullptr,
              std::chrono::milliseconds(300));
    EXPECT_EQ(slow.outcome, HttpOutcome::TimedOut);

    const HttpResult badHost = Fetch(u"https://bad host name/x"_s);
    EXPECT_EQ(badHost.outcome, HttpOutcome::Network);
    EXPECT_FALSE(badHost.error.isEmpty());
}

TEST(HttpClient, RejectsAPeerItCannotVerify)
{
    HttpOptions options;
    options.userAgent = kDownloadAgent;
    // The system's CA bundle does not know this run's certificate authority.
    HttpRequest request;
    request.url = TestServer::Instance().Url("/packages/client/tls.bin?size=10");
    const HttpResult result = HttpClient(options).Get(request);
    EXPECT_EQ(result.outcome, HttpOutcome::Network);
    // Zero requests shows that the handshake failed before the path was sent, not that an answer
    // was thrown away.
    EXPECT_EQ(TestServer::Instance().Server().RequestCount("/packages/client/tls.bin"), 0);
}

TEST(HttpClient, StopEndsTheTransfer)
{
    std::stop_source stop;
    HttpRequest request;
    request.url =
        TestServer::Instance().Url("/packages/client/stop.bin?size=2000000&throttle=400000");
    request.stop = stop.get_token();
    std::int64_t received = 0;
    // The callback asks for the stop but still returns Taken, so the transfer ends through the
    // token and not through a refused chunk. Further calls to request_stop have no effect.
    request.onBody = [&](const char*, std::size_t size) {
        received += static_cast<std::int64_t>(size);
        stop.request_stop();
        return BodyTake::Taken;
    };
    const HttpResult result =
        HttpClient(TestServer::Instance().Options().ForAgent(kDownloadAgent)).Get(request);
    EXPECT_EQ(result.outcome, HttpOutcome::Stopped);
    EXPECT_LT(received, 2000000);
}

// The environment belongs to the whole process, so the checks here are EXPECTs: an ASSERT would
// return early and leave the changed variables to later tests.
TEST(HttpClient, AProxyIsUsedOnlyWhenChosen)
{
    // A proxy that refuses every connection shows whether a request went through it.
    const LoopbackPort refused(false);
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(refused.Port());
    const QByteArray oldProxy = qgetenv("https_proxy");
    const QByteArray oldNoProxy = qgetenv("no_proxy");
    qputenv("https_proxy", proxy);
    // An inherited no_proxy could exempt the server's host and make the "system" case connect
    // directly.
    qunsetenv("no_proxy");
    const auto fetch = [](const QString& choice) {
        HttpOptions options = TestServer::Instance().Options().ForAgent(kDownloadAgent);
        options.proxy = choice;
        HttpRequest request;
        request.url = TestServer::Instance().Url("/packages/client/proxied.bin?size=100");
        return HttpClient(options).Get(request);
    };
    // An empty choice goes direct even though https_proxy is set.
    EXPECT_TRUE(fetch({}).Ok());
    const HttpResult named = fetch(QString::fromLatin1(proxy));
    EXPECT_EQ(named.networkCause, NetworkCause::Refused) << named.error.toStdString();
    EXPECT_EQ(fetch(u"system"_s).networkCause, NetworkCause::Refused);
    qputenv("no_proxy", QUrl(TestServer::Instance().Url("/")).host().toLatin1());
    EXPECT_TRUE(fetch(u"system"_s).Ok());
    // A named proxy takes every host, whatever no_proxy says.
    EXPECT_EQ(fetch(QString::fromLatin1(proxy)).networkCause, NetworkCause::Refused);

    // A null value means the variable was unset, which differs from set but empty, so it is
    // removed again instead of being written back.
    oldProxy.isNull() ? qunsetenv("https_proxy") : qputenv("https_proxy", oldProxy);
    oldNoProxy.isNull() ? qunsetenv("no_proxy") : qputenv("no_proxy", oldNoProxy);
}

TEST(HttpClient, AnHttpsAddressIsNeverRedirectedToPlainHttp)
{
    auto& server = TestServer::Instance();
    // Same host and port as the server, with only the scheme changed. The whole address is
    // percent-encoded below so that it stays one query value.
    const QByteArray plain =
        "http://" + server.Authority().toLatin1() + "/packages/client/plain.bin";
    const HttpResult result = Fetch(server.Url(
        "/redirect?to=" + QUrl::toPercentEncoding(QString::fromLatin1(plain)).toStdString()));
    EXPECT_EQ(result.outcome, HttpOutcome::Network);
    EXPECT_EQ(result.networkCause, NetworkCause::Downgrade);
    EXPECT_EQ(server.Server().RequestCount("/packages/client/plain.bin"), 0);
}
