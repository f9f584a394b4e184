#include "platform/CurlTransfer.h"

#include "platform/PauseGate.h"

#include <QList>

#include <mutex>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Larger blocks than curl's default keep a fast loopback transfer from being bound by
// per-block work.
constexpr long kReceiveBufferBytes = 128 * 1024;

} // namespace

void InitialiseCurl()
{
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlCallbacks
{
    // Each response (a redirect's too) starts with its status line; the last one counts.
    static size_t OnHeader(char* data, size_t, size_t size, void* user)
    {
        auto& transfer = *static_cast<CurlTransfer*>(user);
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(size)).trimmed();
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            transfer.m_headerStatus = parts.size() > 1 ? parts[1].toLong() : 0;
            transfer.m_headerLength = -1;
        } else if (line.toLower().startsWith("content-length:")) {
            bool ok = false;
            const qint64 length = line.mid(15).trimmed().toLongLong(&ok);
            transfer.m_headerLength = ok && length >= 0 ? length : -1;
        }
        return size;
    }

    static size_t OnWrite(char* data, size_t, size_t size, void* user)
    {
        auto& transfer = *static_cast<CurlTransfer*>(user);
        const HttpRequest& request = transfer.m_request;
        // An error page is never handed on: the status is checked before the first byte.
        if (!transfer.m_responded && !transfer.Respond())
            return 0;
        if (request.stop.stop_requested()) {
            transfer.m_stopped = true;
            return 0;
        }
        if (request.onBody && !request.onBody(data, size)) {
            transfer.m_declined = true;
            return 0;
        }
        transfer.m_result.bodyBytes += static_cast<std::int64_t>(size);
        if (PauseGate* gate = request.pauseGate; gate && gate->IsPaused()) {
            if (!gate->Wait(request.stop)) {
                transfer.m_stopped = true;
                return 0;
            }
        }
        transfer.m_lastActivity = std::chrono::steady_clock::now();
        return size;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<CurlTransfer*>(user);
        if (transfer.m_request.stop.stop_requested()) {
            transfer.m_stopped = true;
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (received != transfer.m_lastReceived) {
            transfer.m_lastReceived = received;
            transfer.m_lastActivity = now;
        } else if (now - transfer.m_lastActivity > transfer.m_stallTimeout) {
            transfer.m_stalled = true;
            return 1;
        }
        return 0;
    }
};

CurlTransfer::CurlTransfer(CURL* handle, const HttpOptions& options, HttpRequest request)
    : m_request(std::move(request)), m_curl(handle), m_url(m_request.url.toUtf8()),
      m_userAgent(options.userAgent), m_caFile(options.caFile.toLocal8Bit()),
      m_range(QByteArray::number(static_cast<qint64>(m_request.rangeFrom)) + '-'),
      m_stallTimeout(options.stallTimeout), m_lastActivity(std::chrono::steady_clock::now())
{
    CURL* curl = m_curl;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Direct connections only: an empty proxy also overrides the *_proxy variables.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.constData());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (m_request.rangeFrom > 0)
        curl_easy_setopt(curl, CURLOPT_RANGE, m_range.constData());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlCallbacks::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlCallbacks::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

CurlTransfer::~CurlTransfer()
{
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr);
}

bool CurlTransfer::Respond()
{
    m_responded = true;
    // curl fills in its own status and length only after the first body block, so they
    // come from the header lines.
    long status = m_headerStatus;
    if (status == 0)
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    m_result.status = status;
    m_result.contentLength = m_headerLength;
    if (status < 200 || status > 299) {
        m_statusRejected = true;
        return false;
    }
    if (m_request.onResponse && !m_request.onResponse(m_result)) {
        m_declined = true;
        return false;
    }
    return true;
}

HttpResult CurlTransfer::Finish(CURLcode code)
{
    // An empty body never reaches the write callback.
    if (code == CURLE_OK && !m_responded)
        Respond();

    HttpOutcome outcome = HttpOutcome::Network;
    if (m_stopped)
        outcome = HttpOutcome::Stopped;
    else if (m_statusRejected)
        outcome = HttpOutcome::HttpStatus;
    else if (m_declined)
        outcome = HttpOutcome::Declined;
    else if (m_stalled || code == CURLE_OPERATION_TIMEDOUT)
        outcome = HttpOutcome::TimedOut;
    else if (code == CURLE_OK)
        outcome = HttpOutcome::Ok;
    else if (code == CURLE_PARTIAL_FILE)
        outcome = HttpOutcome::ShortBody;
    if (outcome == HttpOutcome::Ok && m_result.contentLength >= 0 &&
        m_result.bodyBytes < m_result.contentLength)
        outcome = HttpOutcome::ShortBody;
    m_result.outcome = outcome;

    switch (outcome) {
    case HttpOutcome::Ok:
        break;
    case HttpOutcome::HttpStatus:
        m_result.error = u"HTTP status %1"_s.arg(m_result.status);
        break;
    case HttpOutcome::ShortBody:
        m_result.error = m_result.contentLength >= 0
                             ? u"the body ended after %1 of %2 bytes"_s.arg(m_result.bodyBytes)
                                   .arg(m_result.contentLength)
                             : u"the body ended early, after %1 bytes"_s.arg(m_result.bodyBytes);
        break;
    case HttpOutcome::Stopped:
        m_result.error = u"stopped"_s;
        break;
    case HttpOutcome::Declined:
        m_result.error = u"ended by the receiver"_s;
        break;
    case HttpOutcome::TimedOut:
        m_result.error =
            m_stalled ? u"no data received in time"_s : QString::fromUtf8(m_errorBuffer);
        break;
    case HttpOutcome::Network:
        m_result.error = m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer)
                                          : QString::fromUtf8(curl_easy_strerror(code));
        break;
    }
    return m_result;
}

} // namespace patchwell
