#include "platform/HttpBatch.h"

#include "platform/CurlTransfer.h"
#include "platform/PauseGate.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// How long a wait for network activity may last before a pause is looked at again.
constexpr int kPollMilliseconds = 50;

QString HostKey(const QString& url)
{
    const QUrl parsed(url);
    return parsed.scheme().toLower() + u"://"_s + parsed.host().toLower() + u':' +
           QString::number(parsed.port());
}

} // namespace

struct HttpBatch::State
{
    // Queued requests of one host, lowest tag first; the second number keeps
    // requests added under one tag in the order they came.
    struct Host
    {
        std::map<std::pair<std::size_t, std::uint64_t>, HttpRequest> waiting;
        int running = 0;
    };
    struct Running
    {
        std::size_t tag;
        std::uint64_t sequence;
        QString host;
        std::unique_ptr<CurlTransfer> transfer;
    };

    HttpOptions options;
    HttpBatchLimits limits;
    CURLM* multi = nullptr;
    std::vector<CURL*> idleHandles;
    std::vector<CURL*> allHandles;
    std::unordered_map<QString, Host> hosts;
    std::unordered_map<CURL*, Running> running;
    std::uint64_t nextSequence = 0;

    // The queued request that starts next: the lowest tag of a host with room.
    Host* NextHost()
    {
        Host* best = nullptr;
        for (auto& [key, host] : hosts) {
            if (host.waiting.empty() || host.running >= limits.perHost)
                continue;
            if (!best || host.waiting.begin()->first < best->waiting.begin()->first)
                best = &host;
        }
        return best;
    }

    CURL* TakeHandle()
    {
        if (!idleHandles.empty()) {
            CURL* handle = idleHandles.back();
            idleHandles.pop_back();
            return handle;
        }
        CURL* handle = curl_easy_init();
        if (handle)
            allHandles.push_back(handle);
        return handle;
    }

    // Starts what there is room for. A request that cannot start ends at once.
    void StartWaiting(const HttpBatch::Finished& finished, std::stop_token stop)
    {
        while (static_cast<int>(running.size()) < limits.inFlight) {
            Host* host = NextHost();
            if (!host)
                return;
            auto first = host->waiting.begin();
            const auto [tag, sequence] = first->first;
            HttpRequest request = std::move(first->second);
            host->waiting.erase(first);
            request.stop = stop;
            request.pauseGate = nullptr;
            const QString key = HostKey(request.url);
            // Only a TLS connection can turn out to carry several streams (HTTP/2 is
            // agreed in its handshake); waiting on a plain one would hold every request to
            // that host behind one slow answer.
            const bool mayMultiplex = request.url.startsWith(u"https://", Qt::CaseInsensitive);
            CURL* handle = TakeHandle();
            if (!handle) {
                HttpResult result;
                result.error = u"cannot start a transfer"_s;
                finished(tag, result);
                continue;
            }
            auto transfer = std::make_unique<CurlTransfer>(handle, options, std::move(request));
            // Wait for a connection being made to the same host rather than open another
            // one, in case it can carry several streams.
            curl_easy_setopt(handle, CURLOPT_PIPEWAIT, mayMultiplex ? 1L : 0L);
            if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
                const HttpResult result = transfer->Finish(CURLE_FAILED_INIT);
                transfer.reset();
                idleHandles.push_back(handle);
                finished(tag, result);
                continue;
            }
            ++hosts[key].running;
            running.emplace(handle, Running{tag, sequence, key, std::move(transfer)});
        }
    }

    void Release(CURL* handle)
    {
        const auto found = running.find(handle);
        curl_multi_remove_handle(multi, handle);
        --hosts[found->second.host].running;
        running.erase(found);
        idleHandles.push_back(handle);
    }

    // Ends every running request unreported and queues it again as it was.
    void Requeue()
    {
        std::vector<CURL*> handles;
        for (auto& [handle, entry] : running) {
            hosts[entry.host].waiting.emplace(std::pair(entry.tag, entry.sequence),
                                              entry.transfer->Request());
            handles.push_back(handle);
        }
        for (CURL* handle : handles)
            Release(handle);
    }

    void Abandon()
    {
        std::vector<CURL*> handles;
        for (auto& [handle, entry] : running)
            handles.push_back(handle);
        for (CURL* handle : handles)
            Release(handle);
        hosts.clear();
    }
};

HttpBatch::HttpBatch(HttpOptions options, HttpBatchLimits limits)
    : m_state(std::make_unique<State>())
{
    InitialiseCurl();
    m_state->options = std::move(options);
    m_state->limits.inFlight = std::max(1, limits.inFlight);
    m_state->limits.perHost = std::clamp(limits.perHost, 1, m_state->limits.inFlight);
    m_state->multi = curl_multi_init();
    if (CURLM* multi = m_state->multi) {
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                          static_cast<long>(m_state->limits.inFlight));
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(m_state->limits.perHost));
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    }
}

HttpBatch::~HttpBatch()
{
    if (m_state->multi) {
        m_state->Abandon();
        curl_multi_cleanup(m_state->multi);
    }
    for (CURL* handle : m_state->allHandles)
        curl_easy_cleanup(handle);
}

void HttpBatch::Add(std::size_t tag, HttpRequest request)
{
    const QString key = HostKey(request.url);
    m_state->hosts[key].waiting.emplace(std::pair(tag, m_state->nextSequence++),
                                        std::move(request));
}

bool HttpBatch::Run(const Finished& finished, std::stop_token stop, PauseGate* pauseGate)
{
    State& state = *m_state;
    if (!state.multi) {
        // Nothing can run: every request fails as a transfer that cannot start.
        HttpResult result;
        result.error = u"cannot start a transfer"_s;
        for (auto& [key, host] : state.hosts) {
            for (auto& [order, request] : host.waiting)
                finished(order.first, result);
        }
        state.hosts.clear();
        return !stop.stop_requested();
    }
    // A stop must not wait for the next network event or the end of a poll.
    const std::stop_callback wake(stop, [multi = state.multi] { curl_multi_wakeup(multi); });
    for (;;) {
        if (stop.stop_requested()) {
            state.Abandon();
            return false;
        }
        if (pauseGate && pauseGate->IsPaused()) {
            state.Requeue();
            if (!pauseGate->Wait(stop)) {
                state.Abandon();
                return false;
            }
            continue;
        }
        state.StartWaiting(finished, stop);
        if (state.running.empty()) {
            if (!state.NextHost())
                return !stop.stop_requested();
            continue;
        }
        int stillRunning = 0;
        curl_multi_perform(state.multi, &stillRunning);
        bool ended = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(state.multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* handle = message->easy_handle;
            const CURLcode code = message->data.result;
            const auto found = state.running.find(handle);
            if (found == state.running.end())
                continue;
            const std::size_t tag = found->second.tag;
            const HttpResult result = found->second.transfer->Finish(code);
            state.Release(handle);
            ended = true;
            if (result.outcome == HttpOutcome::Stopped)
                continue; // reported by nobody: the run ends at the top of the loop
            finished(tag, result);
        }
        if (!ended)
            curl_multi_poll(state.multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
}

} // namespace patchwell
