#include "platform/HttpClient.h"

#include "platform/PauseGate.h"

#include <QList>

#include <curl/curl.h>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Larger blocks than curl's default keep a fast loopback transfer from being bound by
// per-block work.
constexpr long kReceiveBufferBytes = 128 * 1024;

struct EasyHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One easy handle per thread: curl keeps its connection cache in the handle, so
// consecutive calls on a thread reuse the connection to the same host.
CURL* ThreadHandle()
{
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_local std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
    return handle.get();
}

struct TransferState
{
    explicit TransferState(const HttpRequest& transferRequest) : request(transferRequest) {}

    const HttpRequest& request;
    CURL* curl = nullptr;
    std::chrono::milliseconds stallTimeout{};
    std::int64_t minSpeed = 0;
    std::chrono::milliseconds minSpeedWindow{};
    HttpResult result;
    bool responded = false;
    bool statusRejected = false;
    bool declined = false;
    bool stopped = false;
    bool stalled = false;
    bool tooSlow = false;
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastReceived = -1;
    // The minimum-speed window: when it began and how much had arrived by then.
    std::chrono::steady_clock::time_point windowStart;
    curl_off_t windowReceived = 0;
    long headerStatus = 0;
    std::int64_t headerLength = -1;
    std::int64_t headerRangeStart = -1;
    std::int64_t headerRangeTotal = -1;
    QByteArray headerEtag;
    QByteArray headerLastModified;

    // Time held at the pause gate is neither a stall nor slowness.
    void RestartClocks()
    {
        lastActivity = std::chrono::steady_clock::now();
        windowStart = lastActivity;
        windowReceived = lastReceived < 0 ? 0 : lastReceived;
    }

    bool Respond()
    {
        responded = true;
        windowStart = std::chrono::steady_clock::now();
        windowReceived = 0;
        // curl fills in its own status and length only after the first body block, so
        // they come from the header lines.
        long status = headerStatus;
        if (status == 0)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        result.status = status;
        result.contentLength = headerLength;
        result.etag = headerEtag;
        result.lastModified = headerLastModified;
        if (status == 206) {
            result.rangeStart = headerRangeStart;
            result.rangeTotal = headerRangeTotal;
        }
        if (status < 200 || status > 299) {
            statusRejected = true;
            return false;
        }
        if (request.onResponse && !request.onResponse(result)) {
            declined = true;
            return false;
        }
        return true;
    }
};

// Each response (a redirect's too) starts with its status line; the last one counts.
size_t OnHeader(char* data, size_t, size_t size, void* user)
{
    auto& state = *static_cast<TransferState*>(user);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size)).trimmed();
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        state.headerStatus = parts.size() > 1 ? parts[1].toLong() : 0;
        state.headerLength = -1;
        state.headerRangeStart = -1;
        state.headerRangeTotal = -1;
        state.headerEtag.clear();
        state.headerLastModified.clear();
        return size;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return size;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        state.headerLength = ok && length >= 0 ? length : -1;
    } else if (name == "content-range") {
        // "bytes FIRST-LAST/TOTAL", TOTAL possibly "*".
        const QByteArray rangeText =
            value.startsWith("bytes ") ? value.mid(6).trimmed() : QByteArray();
        const qsizetype dash = rangeText.indexOf('-');
        const qsizetype slash = rangeText.indexOf('/');
        bool firstOk = false;
        bool totalOk = false;
        const qint64 first = dash > 0 ? rangeText.left(dash).toLongLong(&firstOk) : -1;
        const qint64 total = slash > 0 ? rangeText.mid(slash + 1).toLongLong(&totalOk) : -1;
        state.headerRangeStart = firstOk && first >= 0 ? first : -1;
        state.headerRangeTotal = totalOk && total >= 0 ? total : -1;
    } else if (name == "etag") {
        state.headerEtag = value;
    } else if (name == "last-modified") {
        state.headerLastModified = value;
    }
    return size;
}

size_t OnWrite(char* data, size_t, size_t size, void* user)
{
    auto& state = *static_cast<TransferState*>(user);
    // An error page is never handed on: the status is checked before the first byte.
    if (!state.responded && !state.Respond())
        return 0;
    if (state.request.stop.stop_requested()) {
        state.stopped = true;
        return 0;
    }
    if (state.request.onBody && !state.request.onBody(data, size)) {
        state.declined = true;
        return 0;
    }
    state.result.bodyBytes += static_cast<std::int64_t>(size);
    if (PauseGate* gate = state.request.pauseGate; gate && gate->IsPaused()) {
        if (!gate->Wait(state.request.stop)) {
            state.stopped = true;
            return 0;
        }
        state.RestartClocks();
    }
    state.lastActivity = std::chrono::steady_clock::now();
    return size;
}

int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& state = *static_cast<TransferState*>(user);
    if (state.request.stop.stop_requested()) {
        state.stopped = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (received != state.lastReceived) {
        state.lastReceived = received;
        state.lastActivity = now;
    } else if (now - state.lastActivity > state.stallTimeout) {
        state.stalled = true;
        return 1;
    }
    // The body's speed is judged from its first byte on: waiting for the answer is the
    // stall time-out's business.
    if (state.minSpeed > 0 && state.minSpeedWindow.count() > 0 && state.responded &&
        now - state.windowStart >= state.minSpeedWindow) {
        const auto window =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - state.windowStart);
        const curl_off_t arrived = received - state.windowReceived;
        if (arrived * 1000 < state.minSpeed * window.count()) {
            state.tooSlow = true;
            return 1;
        }
        state.windowStart = now;
        state.windowReceived = received;
    }
    return 0;
}

HttpOutcome Classify(CURLcode code, const TransferState& state)
{
    if (state.stopped)
        return HttpOutcome::Stopped;
    if (state.statusRejected)
        return HttpOutcome::HttpStatus;
    if (state.declined)
        return HttpOutcome::Declined;
    if (state.stalled)
        return HttpOutcome::TimedOut;
    if (state.tooSlow)
        return HttpOutcome::TooSlow;
    switch (code) {
    case CURLE_OK:
        return HttpOutcome::Ok;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpOutcome::TimedOut;
    case CURLE_PARTIAL_FILE:
        return HttpOutcome::ShortBody;
    default:
        return HttpOutcome::Network;
    }
}

NetworkCause CauseOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return NetworkCause::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return NetworkCause::Resolve;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return NetworkCause::Tls;
    default:
        return NetworkCause::Other;
    }
}

struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

bool IsHttpsUrl(QStringView url)
{
    return url.startsWith(u"https://", Qt::CaseInsensitive);
}

HttpClient::HttpClient(HttpOptions options) : m_options(std::move(options)) {}

HttpResult HttpClient::Get(const HttpRequest& request) const
{
    TransferState state(request);
    state.stallTimeout = m_options.stallTimeout;
    state.minSpeed = m_options.minSpeed;
    state.minSpeedWindow = m_options.minSpeedWindow;
    state.RestartClocks();

    CURL* curl = ThreadHandle();
    if (!curl) {
        state.result.error = u"cannot start a transfer"_s;
        return state.result;
    }
    curl_easy_reset(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    const QByteArray caFile = m_options.caFile.toLocal8Bit();
    const QByteArray range = QByteArray::number(static_cast<qint64>(request.rangeFrom)) + '-';
    const QByteArray proxy = m_options.proxy.toUtf8();
    const bool https = IsHttpsUrl(request.url);
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    if (request.rangeFrom > 0 && !request.ifRange.isEmpty())
        headers.reset(curl_slist_append(nullptr, ("If-Range: " + request.ifRange).constData()));

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_options.userAgent.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (proxy.isEmpty()) {
        // Direct: an empty proxy also overrides the *_proxy variables.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else if (proxy != kSystemProxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
        // Every host goes through it, whatever no_proxy says.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    }
    // Left unset with the system proxy: curl reads the *_proxy variables itself.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An HTTPS address is never downgraded by a redirect.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(m_options.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (request.rangeFrom > 0)
        curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    // An empty body never reaches the write callback.
    if (code == CURLE_OK && !state.responded)
        state.Respond();

    state.result.outcome = Classify(code, state);
    if (state.result.outcome == HttpOutcome::Network) {
        state.result.networkCause = CauseOf(code);
        // curl names the refused scheme only as "not supported or disabled".
        if (https && code == CURLE_UNSUPPORTED_PROTOCOL)
            state.result.networkCause = NetworkCause::Downgrade;
    }
    if (state.result.outcome == HttpOutcome::Ok && state.result.contentLength >= 0 &&
        state.result.bodyBytes < state.result.contentLength)
        state.result.outcome = HttpOutcome::ShortBody;

    switch (state.result.outcome) {
    case HttpOutcome::Ok:
        break;
    case HttpOutcome::HttpStatus:
        state.result.error = u"HTTP status %1"_s.arg(state.result.status);
        break;
    case HttpOutcome::ShortBody:
        state.result.error =
            state.result.contentLength >= 0
                ? u"the body ended after %1 of %2 bytes"_s.arg(state.result.bodyBytes)
                      .arg(state.result.contentLength)
                : u"the body ended early, after %1 bytes"_s.arg(state.result.bodyBytes);
        break;
    case HttpOutcome::Stopped:
        state.result.error = u"stopped"_s;
        break;
    case HttpOutcome::Declined:
        state.result.error = u"ended by the receiver"_s;
        break;
    case HttpOutcome::TimedOut:
        state.result.error =
            state.stalled ? u"no data received in time"_s : QString::fromUtf8(errorBuffer);
        break;
    case HttpOutcome::TooSlow:
        state.result.error = u"slower than %1 bytes a second for %2 ms"_s.arg(m_options.minSpeed)
                                 .arg(m_options.minSpeedWindow.count());
        break;
    case HttpOutcome::Network:
        state.result.error = state.result.networkCause == NetworkCause::Downgrade
                                 ? u"a redirect away from HTTPS was refused"_s
                             : errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                              : QString::fromUtf8(curl_easy_strerror(code));
        break;
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    return state.result;
}

} // namespace patchwell
