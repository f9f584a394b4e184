#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace patchwell {

class PauseGate;
class RateLimit;
class TransferEngine;

inline constexpr auto kDownloadAgent = "DaDavazor";
inline constexpr auto kSizeQueryAgent = "RERI: Version 0.1";

// The proxy word that hands the choice to the standard *_proxy/no_proxy variables.
inline constexpr auto kSystemProxy = "system";

// How a request is made.
struct HttpOptions
{
    QByteArray userAgent;
    QString caFile; // empty: the system's CA bundle
    // Empty: direct, whatever the environment says; kSystemProxy: the environment's
    // https_proxy, http_proxy and no_proxy; else the proxy's URL, used for every host.
    QString proxy;
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer that receives nothing for this long fails (time spent held at the
    // pause gate does not count).
    std::chrono::milliseconds stallTimeout{30000};
    // A transfer whose body arrives slower than minSpeed bytes a second over a whole
    // window of minSpeedWindow fails as too slow (time held at the pause gate does not
    // count). 0 in either: no such check.
    std::int64_t minSpeed = 0;
    std::chrono::milliseconds minSpeedWindow{0};
    int maxRedirects = 10;
    // The budget every transfer made with these options shares; none: no limit.
    std::shared_ptr<RateLimit> rateLimit;
    // An answer of 408, 429, 500, 502, 503 or 504 is asked again this many times more:
    // after the wait its Retry-After names, else after retryDelay, then twice that, and so
    // on up to kMaxRetryDelay. A Retry-After beyond kLongestRetryAfter ends the retries.
    int retries = 0;
    std::chrono::milliseconds retryDelay{1000};
    static constexpr std::chrono::milliseconds kMaxRetryDelay{30000};
    static constexpr std::chrono::seconds kLongestRetryAfter{120};
    // The engine that moves the bytes; null: the process's shared one. Tests give one
    // with their own clock and clamp. It must outlive every transfer made with it.
    TransferEngine* engine = nullptr;
};

enum class HttpOutcome {
    Ok,         // a 2xx answer, its body delivered whole
    HttpStatus, // the final answer was not 2xx; its body was not delivered
    ShortBody,  // the body ended before its Content-Length
    Network,    // name, connection, TLS, protocol or redirect failure
    TimedOut,   // connect or stall time-out
    TooSlow,    // below the minimum speed for a whole window
    Stopped,    // the stop token was triggered
    Declined,   // a handler returned false
};

// What lies behind a Network outcome, where curl tells.
enum class NetworkCause {
    Other,
    Refused,   // the connection was refused
    Tls,       // the TLS handshake or the peer's verification failed
    Resolve,   // the host (or proxy) name is unknown
    Downgrade, // a redirect from HTTPS to another scheme was refused
};

struct HttpResult
{
    HttpOutcome outcome = HttpOutcome::Network;
    long status = 0;                 // final HTTP status, 0 when none arrived
    std::int64_t contentLength = -1; // -1 when the answer had none
    std::int64_t bodyBytes = 0;      // body bytes handed to the body handler
    // A 206 answer's Content-Range: its first byte and the whole body's length
    // (-1 when absent or "*"); a 416 answer's "bytes */TOTAL" gives rangeTotal.
    std::int64_t rangeStart = -1;
    std::int64_t rangeTotal = -1;
    QByteArray etag;         // as sent, quotes and W/ included; empty when none
    QByteArray lastModified; // as sent; empty when none
    // The Content-Encoding, lower case; empty when none or "identity". No request asks
    // for one, and bodies are handed on as they arrive, never decoded.
    QByteArray contentEncoding;
    // Sent in chunks, whose last one tells the end (a cut shows as ShortBody).
    bool chunked = false;
    // The wait the answer's Retry-After asks for, when it has a readable one.
    std::optional<std::chrono::seconds> retryAfter;
    // The HTTP version of the final answer (1, 2 or 3; 0 when none came), and how many
    // connections the transfer had to open (0 when it used one that was already open).
    int httpVersion = 0;
    long newConnections = 0;
    NetworkCause networkCause = NetworkCause::Other;
    QString error; // human-readable cause when not Ok

    bool Ok() const { return outcome == HttpOutcome::Ok; }
};

// What a body handler did with a block.
enum class BodyTake {
    Taken,   // all of it
    Later,   // none of it yet: the transfer receives nothing more, and the same bytes
             // come again once the handler's HttpClient is woken (HttpClient::Wake)
    Refused, // none of it; the transfer ends (Declined)
};

struct HttpRequest
{
    QString url;                // used as given: no scheme is added
    std::int64_t rangeFrom = 0; // > 0: ask for the body from this offset on
    // With rangeFrom: sent as If-Range, so that a changed body comes whole (200).
    QByteArray ifRange;
    // Called once with the final 2xx answer, before its first body byte (also for an
    // empty body). Returning false ends the transfer (Declined).
    std::function<bool(const HttpResult& head)> onResponse;
    // Called for each received block of the body, in order.
    std::function<BodyTake(const char* data, std::size_t size)> onBody;
    std::stop_token stop;
    // Held at each block boundary while paused; a stop releases it.
    PauseGate* pauseGate = nullptr;
};

// The text with the user information of every URL in it ("scheme://user:password@", or
// "user:password@" opening a URL given without its scheme) left out, so that no password
// of a proxy or package URL reaches a message, a list row or a record. The one owner of
// that rule: the request alone holds the password.
QString WithoutUserInfo(const QString& text);

// True when the URL's scheme (at its start, any letter case) is "https".
bool IsHttpsUrl(QStringView url);

// The wait a Retry-After value asks for: whole seconds, or an HTTP date taken against the
// answer's Date (else against this machine's clock). nullopt when it is neither.
std::optional<std::chrono::seconds> RetryAfterWait(const QByteArray& value, const QByteArray& date);

// GET over HTTP or HTTPS on the shared transfer engine (curl multi), whose connections
// every call shares. TLS peers and host names are verified, and an HTTPS request follows
// redirects to HTTPS addresses only. The request's handlers run on the engine's thread.
class HttpClient
{
public:
    explicit HttpClient(HttpOptions options);

    HttpResult Get(const HttpRequest& request) const;
    // Gives each body block that its handler took Later to the handler again; may be
    // called from any thread.
    void Wake() const;

    const HttpOptions& Options() const { return m_options; }

private:
    TransferEngine& Engine() const;

    HttpOptions m_options;
};

} // namespace patchwell
