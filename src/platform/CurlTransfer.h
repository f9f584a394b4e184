#pragma once

#include "platform/HttpClient.h"

#include <QByteArray>
#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace patchwell {

// Makes curl ready for use, once per process.
void InitialiseCurl();

// One GET on an easy handle: every option set from HttpOptions and the request, the state
// its callbacks keep, and its result once curl says it ended. HttpClient runs one on its
// own, HttpBatch many on one multi handle. Not movable: curl holds its address.
class CurlTransfer
{
public:
    // Resets handle and sets it up for request.
    CurlTransfer(CURL* handle, const HttpOptions& options, HttpRequest request);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;
    ~CurlTransfer();

    CURL* Handle() const { return m_curl; }
    const HttpRequest& Request() const { return m_request; }
    // The result of a transfer that curl ended with code.
    HttpResult Finish(CURLcode code);

private:
    friend struct CurlCallbacks;
    bool Respond();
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
    bool m_headerChunked = false;
};

} // namespace patchwell
