#pragma once

#include "platform/HttpClient.h"
#include "platform/TransferEngine.h"

#include <QByteArray>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace patchwell {

// Makes curl ready for use, once per process.
void InitialiseCurl();

// One GET on an easy handle of the transfer engine: every option set from HttpOptions and
// the request, the state its callbacks keep, and its result once curl says it ended. A
// block it must not take yet (paused, or over a rate) pauses its receiving; the engine
// looks at Release to let it go on. Not movable: curl holds its address.
class CurlTransfer
{
public:
    // Resets handle and sets it up for request. clamp may be null; wakes counts the
    // engine's wake-ups (a block its body handler took Later is offered again after one).
    CurlTransfer(CURL* handle, const HttpOptions& options, HttpRequest request,
                 const TransferClock& clock, RateLimit* clamp,
                 const std::atomic<std::uint64_t>& wakes);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;
    ~CurlTransfer();

    CURL* Handle() const { return m_curl; }
    const HttpRequest& Request() const { return m_request; }
    bool Held() const { return m_held; }
    TransferClock::Clock::time_point HeldUntil() const { return m_holdUntil; }
    // Lets a held transfer receive again once neither its pause gate, its pacing nor its
    // full body handler holds it; true when it did.
    bool Release();
    // The result of a transfer that curl ended with code.
    HttpResult Finish(CURLcode code);
    // The result of a transfer ended by a stop before curl ended it.
    HttpResult Stop();

private:
    friend struct CurlCallbacks;
    bool Respond();
    // Accounts a taken block against the rates and holds the transfer when it is ahead.
    void Pace(std::int64_t bytes);
    void Hold();
    // Time held at the pause gate is neither a stall nor slowness.
    void RestartClocks();

    struct HeaderListDeleter
    {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    HttpRequest m_request;
    CURL* m_curl;
    QByteArray m_url;
    QByteArray m_userAgent;
    QByteArray m_caFile;
    QByteArray m_range;
    QByteArray m_proxy;
    bool m_https = false;
    std::unique_ptr<curl_slist, HeaderListDeleter> m_headers;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::chrono::milliseconds m_stallTimeout{};
    std::int64_t m_minSpeed = 0;
    std::chrono::milliseconds m_minSpeedWindow{};
    std::shared_ptr<RateLimit> m_rateLimit;
    const TransferClock& m_clock;
    RateLimit* m_clamp;
    const std::atomic<std::uint64_t>& m_wakes;
    bool m_held = false;
    // Held since the body handler took a block Later, at this count of wake-ups.
    bool m_heldForRoom = false;
    std::uint64_t m_wakesWhenFull = 0;
    PauseGate* m_heldAtGate = nullptr;
    TransferClock::Clock::time_point m_holdUntil{};
    HttpResult m_result;
    bool m_responded = false;
    bool m_statusRejected = false;
    bool m_declined = false;
    bool m_stopped = false;
    bool m_stalled = false;
    bool m_tooSlow = false;
    std::chrono::steady_clock::time_point m_lastActivity;
    curl_off_t m_lastReceived = -1;
    // The minimum-speed window: when it began and how much had arrived by then.
    std::chrono::steady_clock::time_point m_windowStart;
    curl_off_t m_windowReceived = 0;
    long m_headerStatus = 0;
    std::int64_t m_headerLength = -1;
    std::int64_t m_headerRangeStart = -1;
    std::int64_t m_headerRangeTotal = -1;
    QByteArray m_headerEtag;
    QByteArray m_headerLastModified;
    QByteArray m_headerEncoding;
    QByteArray m_headerRetryAfter;
    QByteArray m_headerDate;
    bool m_headerChunked = false;
    // The last response's headers have all arrived.
    bool m_headersEnded = false;
};

} // namespace patchwell
