#include "TestServer.h"

#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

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
        return true;
    };
    return HttpClient(options).Get(request);
}

// A socket bound to a loopback port: listening (connections complete but are never
// answered) or closed again (connections are refused).
class LoopbackPort
{
public:
    explicit LoopbackPort(bool listen)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (listen) {
            ::listen(m_socket, 8);
        } else {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    ~LoopbackPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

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
    EXPECT_EQ(server.Server().LastUserAgent("/packages/client/whole.bin"), "DaDavazor");
}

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
    request.onBody = [&](const char*, std::size_t size) {
        received += static_cast<std::int64_t>(size);
        stop.request_stop();
        return true;
    };
    const HttpResult result =
        HttpClient(TestServer::Instance().Options().ForAgent(kDownloadAgent)).Get(request);
    EXPECT_EQ(result.outcome, HttpOutcome::Stopped);
    EXPECT_LT(received, 2000000);
}
