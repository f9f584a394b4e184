/*
 * Runs one HTTP GET on a curl easy handle and turns what curl reports into an HttpResult. The
 * constructor sets the options; header lines then fill the m_header fields, and the first body
 * block makes Respond copy them to m_result and judge the status before onBody sees a byte. A
 * callback that ends the transfer first sets a flag such as m_stopped or m_stalled, which Finish
 * reads before curl's own code. Holding is one state, m_held, with up to three reasons (a full
 * handler, the pause gate, pacing), and Release lifts it only when none is left.
 */
#include "platform/CurlTransfer.h"

#include "platform/PauseGate.h"
#include "platform/RateLimit.h"
#include "platform/TransferLog.h"

#include <QList>

#include <algorithm>

#include <mutex>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Larger blocks than curl's default keep a fast loopback transfer from being bound by
// per-block work.
constexpr long kReceiveBufferBytes = 128 * 1024;

// Only Finish asks, and only for the Network outcome: time-outs and short bodies have been sorted
// out by then and need no case here.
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

} // namespace

void InitialiseCurl()
{
    // A caller that arrives while another is inside waits for it, so none goes on with curl half
    // set up.
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl takes plain function pointers, so these are static and get their CurlTransfer back through
// the user pointer.
struct CurlCallbacks
{
    // The status line and the headers that say where a body is and which one it is;
    // never a cookie or an authorisation.
    static void LogHeader(const QByteArray& line)
    {
        static const QByteArrayList shown = {"location",      "content-length",  "content-range",
                                             "etag",          "last-modified",   "retry-after",
                                             "accept-ranges", "content-encoding"};
        const qsizetype colon = line.indexOf(':');
        const bool status = line.startsWith("HTTP/");
        // A line without a name before its colon is dropped. The name is lowered to match the
        // list, so "ETag: x" is shown and "Set-Cookie: x" is not.
        if (!status && (colon <= 0 || !shown.contains(line.left(colon).trimmed().toLower())))
            return;
        // A location value can be an address with a user name and password in it.
        LogTransfer(TransferLogLevel::Detail, u"< "_s + WithoutUserInfo(QString::fromLatin1(line)));
    }

    // Each response (a redirect's too) starts with its status line; the last one counts.
    static size_t OnHeader(char* data, size_t, size_t size, void* user)
    {
        auto& transfer = *static_cast<CurlTransfer*>(user);
        // The data has no terminating null, so size bounds it. Trimming takes off the line end,
        // which leaves the blank line after the headers empty.
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(size)).trimmed();
        if (TransferLogDetails())
            LogHeader(line);
        // "HTTP/1.1 206 Partial Content" gives 206. Everything kept from an earlier response is
        // cleared, or a redirect's etag or length could pass for the final answer's. A status that
        // is no number becomes 0, and Respond then asks curl.
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            transfer.m_headerStatus = parts.size() > 1 ? parts[1].toLong() : 0;
            transfer.m_headerLength = -1;
            transfer.m_headerRangeStart = -1;
            transfer.m_headerRangeTotal = -1;
            transfer.m_headerEtag.clear();
            transfer.m_headerLastModified.clear();
            transfer.m_headerEncoding.clear();
            transfer.m_headerRetryAfter.clear();
            transfer.m_headerDate.clear();
            transfer.m_headerChunked = false;
            transfer.m_headersEnded = false;
            return size;
        }
        // Finish needs this mark to tell a connection closed after the headers from one closed
        // before them.
        if (line.isEmpty()) {
            transfer.m_headersEnded = true;
            return size;
        }
        const qsizetype colon = line.indexOf(':');
        // A line that cannot be read is still accepted: returning any count but size would make
        // curl fail the transfer.
        if (colon <= 0)
            return size;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            // -1 stands for unknown, as 0 is the valid length of an empty body.
            transfer.m_headerLength = ok && length >= 0 ? length : -1;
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
            transfer.m_headerRangeStart = firstOk && first >= 0 ? first : -1;
            transfer.m_headerRangeTotal = totalOk && total >= 0 ? total : -1;
        } else if (name == "etag") {
            transfer.m_headerEtag = value;
        } else if (name == "last-modified") {
            transfer.m_headerLastModified = value;
        } else if (name == "content-encoding") {
            // "identity" means no coding, so the field stays empty as if the header were absent.
            if (const QByteArray coding = value.toLower(); coding != "identity")
                transfer.m_headerEncoding = coding;
        } else if (name == "retry-after") {
            transfer.m_headerRetryAfter = value;
        } else if (name == "date") {
            // Respond hands it to RetryAfterWait together with the Retry-After value.
            transfer.m_headerDate = value;
        } else if (name == "transfer-encoding") {
            // A chunked body marks its own end, so Finish does not take an early close for the end
            // of one, even though no length was stated.
            transfer.m_headerChunked = value.toLower().contains("chunked");
        }
        return size;
    }

    // Returning size takes the block, CURL_WRITEFUNC_PAUSE leaves it with curl, and 0 makes curl
    // fail the transfer. A flag is set before each 0, so that Finish can give the real reason
    // instead of a write error.
    static size_t OnWrite(char* data, size_t, size_t size, void* user)
    {
        auto& transfer = *static_cast<CurlTransfer*>(user);
        const HttpRequest& request = transfer.m_request;
        // An error page is never handed on: the status is checked before the first byte.
        if (!transfer.m_responded && !transfer.Respond())
            return 0;
        // curl hands one read over in blocks without looking at a pause asked for in
        // between (a TLS read on Schannel, a plain read anywhere); this one waits too.
        if (transfer.m_held)
            return CURL_WRITEFUNC_PAUSE;
        if (request.stop.stop_requested()) {
            transfer.m_stopped = true;
            return 0;
        }
        // Without a body handler the block is still counted and paced, but goes nowhere.
        if (request.onBody) {
            // Read before the handler looks for room, so that a wake-up after its look
            // is never missed.
            const std::uint64_t wakes = transfer.m_wakes.load(std::memory_order_acquire);
            switch (request.onBody(data, size)) {
            case BodyTake::Taken:
                break;
            case BodyTake::Later:
                // curl keeps the block and offers it again once unpaused.
                transfer.m_held = true;
                // The return value does the pausing, so Hold is not called. The bytes are neither
                // counted nor paced yet, because the same block comes back after Release.
                transfer.m_heldForRoom = true;
                transfer.m_wakesWhenFull = wakes;
                return CURL_WRITEFUNC_PAUSE;
            case BodyTake::Refused:
                transfer.m_declined = true;
                return 0;
            }
        }
        transfer.m_result.bodyBytes += static_cast<std::int64_t>(size);
        transfer.m_lastActivity = std::chrono::steady_clock::now();
        transfer.Pace(static_cast<std::int64_t>(size));
        // The gate is tried after the block was taken, so a pause lets this one through and holds
        // the next. m_heldAtGate remembers that the gate is owed a Release.
        if (PauseGate* gate = request.pauseGate; gate && gate->TryHold()) {
            transfer.m_heldAtGate = gate;
            transfer.Hold();
        }
        return size;
    }

    // curl calls this while no data arrives too, which is how a stop or a stall is noticed on a
    // silent connection. A return other than 0 aborts the transfer. The stop is looked at before
    // m_held, so a hold does not hide it.
    static int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<CurlTransfer*>(user);
        if (transfer.m_request.stop.stop_requested()) {
            transfer.m_stopped = true;
            return 1;
        }
        // Time held back is neither a stall nor slowness.
        if (transfer.m_held) {
            transfer.RestartClocks();
            return 0;
        }
        const auto now = std::chrono::steady_clock::now();
        // m_lastReceived begins at -1, so the first call counts as a change even with 0 bytes
        // received.
        if (received != transfer.m_lastReceived) {
            transfer.m_lastReceived = received;
            transfer.m_lastActivity = now;
        } else if (now - transfer.m_lastActivity > transfer.m_stallTimeout) {
            transfer.m_stalled = true;
            return 1;
        }
        // The body's speed is judged from its first byte on: waiting for the answer is the
        // stall time-out's business.
        if (transfer.m_minSpeed > 0 && transfer.m_minSpeedWindow.count() > 0 &&
            transfer.m_responded && now - transfer.m_windowStart >= transfer.m_minSpeedWindow) {
            const auto window =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer.m_windowStart);
            // Multiplied out to avoid a division: with a minimum of 1000 bytes a second and a
            // window of 5000 ms, 4000 bytes give 4,000,000 < 5,000,000 and end the transfer, while
            // 5000 bytes pass.
            const curl_off_t arrived = received - transfer.m_windowReceived;
            if (arrived * 1000 < transfer.m_minSpeed * window.count()) {
                transfer.m_tooSlow = true;
                return 1;
            }
            // Each window is judged alone, so a fast start does not make up for a slow stretch
            // later.
            transfer.m_windowStart = now;
            transfer.m_windowReceived = received;
        }
        return 0;
    }
};

// m_request is declared before the members built from it, so they read the moved-in request and
// not the emptied parameter. clock, clamp and wakes are kept by reference or pointer and must
// outlive this object.
CurlTransfer::CurlTransfer(CURL* handle, const HttpOptions& options, HttpRequest request,
                           const TransferClock& clock, RateLimit* clamp,
                           const std::atomic<std::uint64_t>& wakes)
    : m_request(std::move(request)), m_curl(handle), m_url(m_request.url.toUtf8()),
      m_userAgent(options.userAgent), m_caFile(options.caFile.toLocal8Bit()),
      m_range(QByteArray::number(static_cast<qint64>(m_request.rangeFrom)) + '-'),
      m_proxy(options.proxy.toUtf8()), m_https(IsHttpsUrl(m_request.url)),
      m_stallTimeout(options.stallTimeout), m_minSpeed(options.minSpeed),
      m_minSpeedWindow(options.minSpeedWindow), m_rateLimit(options.rateLimit), m_clock(clock),
      m_clamp(clamp), m_wakes(wakes)
{
    RestartClocks();
    // If-Range asks for the rest only if the body is still the same one; otherwise the server
    // answers 200 with all of it. A rangeFrom of 500 makes m_range "500-". curl does not copy the
    // list, so m_headers must keep it until the transfer is over.
    if (m_request.rangeFrom > 0 && !m_request.ifRange.isEmpty())
        m_headers.reset(curl_slist_append(nullptr, ("If-Range: " + m_request.ifRange).constData()));
    CURL* curl = m_curl;
    // Drops the options an earlier transfer left on the handle, while its open connections stay
    // available for reuse. It has to come before the first option is set.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Keeps curl from using signals, which concern the whole process, for its time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (m_proxy.isEmpty()) {
        // Direct: an empty proxy also overrides the *_proxy variables.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else if (m_proxy != kSystemProxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, m_proxy.constData());
        // Every host goes through it, whatever no_proxy says.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    }
    // Left unset with the system proxy: curl reads the *_proxy variables itself.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An HTTPS address is never downgraded by a redirect.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, m_https ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    // The one time limit given to curl itself. A body may take as long as it needs while it passes
    // the checks in OnProgress.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeout.count()));
    // The certificate must both verify against the CA certificates and match the host name. A
    // given m_caFile replaces curl's default CA file.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.constData());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (m_request.rangeFrom > 0)
        curl_easy_setopt(curl, CURLOPT_RANGE, m_range.constData());
    if (m_headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlCallbacks::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlCallbacks::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Progress calls are off by default; without this line OnProgress would not run and neither
    // stalls nor slowness would be noticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (TransferLogDetails()) {
        QString line = u"> GET "_s + WithoutUserInfo(m_request.url);
        if (m_request.rangeFrom > 0)
            line += u" Range: bytes="_s + QString::fromLatin1(m_range);
        if (m_headers)
            line += u" If-Range: "_s + QString::fromLatin1(m_request.ifRange);
        LogTransfer(TransferLogLevel::Detail, line);
    }
}

CurlTransfer::~CurlTransfer()
{
    // Gives back a hold that Release has not. Release clears the pointer when it does so, which
    // keeps the gate from being released twice.
    if (m_heldAtGate)
        m_heldAtGate->Release();
    // The handle is not cleaned up here and can outlive this object, so it must not keep pointers
    // to the buffer and the list that go with it.
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
}

// Restarts the stall clock and the speed window together. Before any progress m_lastReceived is
// -1, which counts here as 0 bytes.
void CurlTransfer::RestartClocks()
{
    m_lastActivity = std::chrono::steady_clock::now();
    m_windowStart = m_lastActivity;
    m_windowReceived = m_lastReceived < 0 ? 0 : m_lastReceived;
}

// Both limits are charged for every block, and the later time wins: if one answers now + 200 ms
// and the other now + 500 ms, the hold lasts 500 ms.
void CurlTransfer::Pace(std::int64_t bytes)
{
    const auto now = m_clock.Now();
    auto until = now;
    if (m_rateLimit)
        until = std::max(until, m_rateLimit->Schedule(bytes, now));
    if (m_clamp)
        until = std::max(until, m_clamp->Schedule(bytes, now));
    // Set even when there is no wait: it is then now, so a hold for the gate alone is not
    // lengthened by an old pacing time.
    m_holdUntil = until;
    if (until > now)
        Hold();
}

void CurlTransfer::Hold()
{
    // Pace may already have held the transfer when the gate asks for the same.
    if (m_held)
        return;
    m_held = true;
    // Called from the write callback, which has taken its block: the next ones wait.
    curl_easy_pause(m_curl, CURLPAUSE_RECV);
}

// The reasons are checked one after another, and one that has passed is cleared. A false return
// therefore keeps the progress made, and the next call goes on with what is left.
bool CurlTransfer::Release()
{
    if (!m_held)
        return true;
    if (m_heldForRoom) {
        // If 7 was noted when the handler was full, a count still at 7 means nothing has changed;
        // at 8 the block is worth offering again. The handler may answer Later once more, which
        // notes a new count.
        if (m_wakes.load(std::memory_order_acquire) == m_wakesWhenFull)
            return false;
        m_heldForRoom = false;
    }
    if (m_heldAtGate) {
        if (m_heldAtGate->IsPaused())
            return false;
        m_heldAtGate->Release();
        m_heldAtGate = nullptr;
    }
    if (m_clock.Now() < m_holdUntil)
        return false;
    // Cleared before curl is unpaused, because curl can hand the kept block to OnWrite within that
    // call, and OnWrite would pause again if m_held were still set. For the same reason m_held may
    // be true again when this returns true.
    m_held = false;
    RestartClocks();
    curl_easy_pause(m_curl, CURLPAUSE_CONT);
    return true;
}

// Runs once, at the first body block or from Finish when no body came. It copies the last
// response's headers to m_result and returns false when the body is not wanted, with the flag that
// says why already set.
bool CurlTransfer::Respond()
{
    m_responded = true;
    // The speed window opens here, so the wait for the answer is not counted as slowness.
    m_windowStart = std::chrono::steady_clock::now();
    m_windowReceived = 0;
    // curl fills in its own status and length only after the first body block, so they
    // come from the header lines.
    long status = m_headerStatus;
    if (status == 0)
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    m_result.status = status;
    m_result.contentLength = m_headerLength;
    m_result.etag = m_headerEtag;
    m_result.lastModified = m_headerLastModified;
    m_result.contentEncoding = m_headerEncoding;
    m_result.chunked = m_headerChunked;
    if (!m_headerRetryAfter.isEmpty())
        m_result.retryAfter = RetryAfterWait(m_headerRetryAfter, m_headerDate);
    // A 416 tells the body's length as "bytes */TOTAL".
    if (status == 416)
        m_result.rangeTotal = m_headerRangeTotal;
    // The start is passed on for a 206 alone, the status whose body is a part of the whole.
    if (status == 206) {
        m_result.rangeStart = m_headerRangeStart;
        m_result.rangeTotal = m_headerRangeTotal;
    }
    // Judged before onResponse, so that handler sees only 2xx answers. A 3xx that curl did not
    // follow, such as 304, ends here too.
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

// Goes through Finish so that a stopped transfer also gets its connection details and error text.
// The code is not CURLE_OK, so Finish does not call Respond, and through it onResponse, for a
// transfer that is being dropped.
HttpResult CurlTransfer::Stop()
{
    m_stopped = true;
    return Finish(CURLE_ABORTED_BY_CALLBACK);
}

// Call it once curl is done with the transfer, or through Stop; it works out the outcome, the
// cause and the error text from the flags and code.
HttpResult CurlTransfer::Finish(CURLcode code)
{
    long version = 0;
    if (curl_easy_getinfo(m_curl, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
        // HTTP/1.0 and 1.1 both become 1; 0 means curl knows no version, as when no answer came.
        m_result.httpVersion = version == CURL_HTTP_VERSION_3   ? 3
                               : version == CURL_HTTP_VERSION_2 ? 2
                               : version != 0                   ? 1
                                                                : 0;
    }
    curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &m_result.newConnections);
    // Schannel names a peer's close without TLS's closing alert a receive error and gives
    // no reason (a socket's failure gives one), where curl on OpenSSL takes that close for
    // the end of the stream. After the headers it is taken so here too: the end of a body
    // of no stated length, else a body cut short.
    if (code == CURLE_RECV_ERROR && m_headersEnded && m_errorBuffer[0] == '\0')
        code = m_headerLength < 0 && !m_headerChunked ? CURLE_OK : CURLE_PARTIAL_FILE;
    // An empty body never reaches the write callback.
    if (code == CURLE_OK && !m_responded)
        Respond();

    // The flags come before the code, since curl only knows that a callback aborted, not why. They
    // are read after the Respond call above, which can still reject the status or be declined
    // although curl reported success. What matches nothing stays Network.
    HttpOutcome outcome = HttpOutcome::Network;
    if (m_stopped)
        outcome = HttpOutcome::Stopped;
    else if (m_statusRejected)
        outcome = HttpOutcome::HttpStatus;
    else if (m_declined)
        outcome = HttpOutcome::Declined;
    else if (m_stalled || code == CURLE_OPERATION_TIMEDOUT)
        outcome = HttpOutcome::TimedOut;
    else if (m_tooSlow)
        outcome = HttpOutcome::TooSlow;
    else if (code == CURLE_OK)
        outcome = HttpOutcome::Ok;
    else if (code == CURLE_PARTIAL_FILE)
        outcome = HttpOutcome::ShortBody;
    // curl's success is checked against the bytes taken: 900 of a stated 1000 is a short body. An
    // unknown length of -1 leaves nothing to compare.
    if (outcome == HttpOutcome::Ok && m_result.contentLength >= 0 &&
        m_result.bodyBytes < m_result.contentLength)
        outcome = HttpOutcome::ShortBody;
    m_result.outcome = outcome;
    if (outcome == HttpOutcome::Network) {
        m_result.networkCause = CauseOf(code);
        // curl names the refused scheme only as "not supported or disabled".
        if (m_https && code == CURLE_UNSUPPORTED_PROTOCOL)
            m_result.networkCause = NetworkCause::Downgrade;
    }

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
        // OnProgress ends a stall, so curl's own text would speak only of a callback; for a
        // time-out of curl's own, its text is the useful one.
        m_result.error =
            m_stalled ? u"no data received in time"_s : QString::fromUtf8(m_errorBuffer);
        break;
    case HttpOutcome::TooSlow:
        m_result.error = u"slower than %1 bytes a second for %2 ms"_s.arg(m_minSpeed)
                             .arg(m_minSpeedWindow.count());
        break;
    case HttpOutcome::Network:
        // m_errorBuffer is more precise but can be empty, and then the general text for the code
        // stands in.
        m_result.error = m_result.networkCause == NetworkCause::Downgrade
                             ? u"a redirect away from HTTPS was refused"_s
                         : m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer)
                                            : QString::fromUtf8(curl_easy_strerror(code));
        break;
    }
    // curl's texts can quote an address, so the finished text is stripped whatever its source.
    m_result.error = WithoutUserInfo(m_result.error);
    // A declined transfer was ended by its receiver's choice and is not logged as a failure.
    if (TransferLogDetails() && outcome != HttpOutcome::Ok && outcome != HttpOutcome::Declined)
        LogTransfer(TransferLogLevel::Detail,
                    u"* "_s + WithoutUserInfo(m_request.url) + u": "_s + m_result.error);
    return m_result;
}

} // namespace patchwell
