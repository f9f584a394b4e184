#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace patchwell {

class PauseGate;

inline constexpr auto kDownloadAgent = "DaDavazor";
inline constexpr auto kSizeQueryAgent = "RERI: Version 0.1";

// How a request is made. Connections always go direct: no proxy, whatever the
// environment says.
struct HttpOptions
{
    QByteArray userAgent;
    QString caFile; // empty: the system's CA bundle
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer that receives nothing for this long fails (time spent held at the
    // pause gate does not count).
    std::chrono::milliseconds stallTimeout{30000};
    int maxRedirects = 10;
};

enum class HttpOutcome {
    Ok,         // a 2xx answer, its body delivered whole
    HttpStatus, // the final answer was not 2xx; its body was not delivered
    ShortBody,  // the body ended before its Content-Length
    Network,    // name, connection, TLS, protocol or redirect failure
    TimedOut,   // connect or stall time-out
    Stopped,    // the stop token was triggered
    Declined,   // a handler returned false
};

struct HttpResult
{
    HttpOutcome outcome = HttpOutcome::Network;
    long status = 0;                 // final HTTP status, 0 when none arrived
    std::int64_t contentLength = -1; // -1 when the answer had none
    std::int64_t bodyBytes = 0;      // body bytes handed to the body handler
    QString error;                   // human-readable cause when not Ok

    bool Ok() const { return outcome == HttpOutcome::Ok; }
};

struct HttpRequest
{
    QString url;                // used as given: no scheme is added
    std::int64_t rangeFrom = 0; // > 0: ask for the body from this offset on
    // Called once with the final 2xx answer, before its first body byte (also for an
    // empty body). Returning false ends the transfer (Declined).
    std::function<bool(const HttpResult& head)> onResponse;
    // Called for each received block of the body. Returning false ends the transfer.
    std::function<bool(const char* data, std::size_t size)> onBody;
    std::stop_token stop;
    // Held at each block boundary while paused; a stop releases it.
    PauseGate* pauseGate = nullptr;
};

// GET over HTTP or HTTPS on libcurl. Each thread keeps one connection cache, so calls
// to the same host reuse their connection. TLS peers and host names are verified.
class HttpClient
{
public:
    explicit HttpClient(HttpOptions options);

    HttpResult Get(const HttpRequest& request) const;

    const HttpOptions& Options() const { return m_options; }

private:
    HttpOptions m_options;
};

} // namespace patchwell
