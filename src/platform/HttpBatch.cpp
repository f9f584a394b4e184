#include "platform/HttpBatch.h"

#include "platform/PauseGate.h"
#include "platform/TransferEngine.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// How long a wait for an answer may last before a pause is looked at again.
constexpr std::chrono::milliseconds kPauseLook{50};

QString HostKey(const QString& url)
{
    const QUrl parsed(url);
    return parsed.scheme().toLower() + u"://"_s + parsed.host().toLower() + u':' +
           QString::number(parsed.port());
}

} // namespace

struct HttpBatch::State
{
    using Order = std::pair<std::size_t, std::uint64_t>; // the tag, then the order added

    // Queued requests of one host, lowest tag first.
    struct Host
    {
        std::map<Order, HttpRequest> waiting;
        int running = 0;
        // It answered over HTTP/2 or later: its requests share one connection as streams.
        bool shared = false;
    };
    struct Running
    {
        Order order;
        QString host;
        HttpRequest request;
        std::uint64_t transfer = 0;
        bool unshared = false; // counted against inFlight
    };

    HttpOptions options;
    HttpBatchLimits limits;
    TransferEngine* engine = nullptr;
    std::unordered_map<QString, Host> hosts;
    std::map<std::uint64_t, Running> running; // by the order added
    int runningUnshared = 0;
    std::uint64_t nextSequence = 0;

    // What the engine's thread hands back.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::uint64_t, HttpResult>> ended;

    int LimitOf(const Host& host) const
    {
        return host.shared ? limits.perSharedHost : limits.perHost;
    }

    // The queued request that starts next: the lowest tag of a host with room.
    Host* NextHost()
    {
        Host* best = nullptr;
        for (auto& [key, host] : hosts) {
            if (host.waiting.empty() || host.running >= LimitOf(host) ||
                (!host.shared && runningUnshared >= limits.inFlight))
                continue;
            if (!best || host.waiting.begin()->first < best->waiting.begin()->first)
                best = &host;
        }
        return best;
    }

    void StartWaiting(std::stop_token stop)
    {
        while (Host* host = NextHost()) {
            auto first = host->waiting.begin();
            const Order order = first->first;
            HttpRequest request = std::move(first->second);
            host->waiting.erase(first);
            request.stop = stop;
            request.pauseGate = nullptr;
            const QString key = HostKey(request.url);
            ++host->running;
            if (!host->shared)
                ++runningUnshared;
            const std::uint64_t sequence = order.second;
            Running& entry = running[sequence];
            entry.unshared = !host->shared;
            entry.order = order;
            entry.host = key;
            entry.request = request;
            entry.transfer = engine->Start(options, std::move(request),
                                           [this, sequence](const HttpResult& result) {
                                               std::lock_guard lock(mutex);
                                               ended.emplace_back(sequence, result);
                                               changed.notify_all();
                                           });
        }
    }

    // Takes the ends handed back so far, waiting up to wait for the first.
    std::deque<std::pair<std::uint64_t, HttpResult>> TakeEnded(std::chrono::milliseconds wait,
                                                               const std::stop_token& stop)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, wait, [&] { return !ended.empty() || stop.stop_requested(); });
        std::deque<std::pair<std::uint64_t, HttpResult>> taken;
        taken.swap(ended);
        return taken;
    }

    // Forgets a running request; returns it.
    Running Forget(std::uint64_t sequence)
    {
        const auto found = running.find(sequence);
        Running entry = std::move(found->second);
        running.erase(found);
        --hosts[entry.host].running;
        if (entry.unshared)
            --runningUnshared;
        return entry;
    }

    // Ends every running request unreported; queues each again as it was when requeue.
    void EndRunning(bool requeue)
    {
        for (const auto& [sequence, entry] : running)
            engine->Cancel(entry.transfer);
        while (!running.empty()) {
            for (auto& [sequence, result] : TakeEnded(kPauseLook, {})) {
                if (!running.contains(sequence))
                    continue;
                Running entry = Forget(sequence);
                if (requeue)
                    hosts[entry.host].waiting.emplace(entry.order, std::move(entry.request));
            }
        }
        if (!requeue)
            hosts.clear();
    }
};

HttpBatch::HttpBatch(HttpOptions options, HttpBatchLimits limits)
    : m_state(std::make_unique<State>())
{
    m_state->options = std::move(options);
    m_state->limits.inFlight = std::max(1, limits.inFlight);
    m_state->limits.perHost = std::clamp(limits.perHost, 1, m_state->limits.inFlight);
    m_state->limits.perSharedHost = std::max(limits.perSharedHost, m_state->limits.perHost);
    m_state->engine = m_state->options.engine ? m_state->options.engine : &TransferEngine::Shared();
}

HttpBatch::~HttpBatch()
{
    if (!m_state->running.empty())
        m_state->EndRunning(false);
}

void HttpBatch::Add(std::size_t tag, HttpRequest request)
{
    const QString key = HostKey(request.url);
    m_state->hosts[key].waiting.emplace(State::Order(tag, m_state->nextSequence++),
                                        std::move(request));
}

bool HttpBatch::Run(const Finished& finished, std::stop_token stop, PauseGate* pauseGate)
{
    State& state = *m_state;
    // A stop must not wait for the next answer or the pause look.
    const std::stop_callback wake(stop, [&state] {
        std::lock_guard lock(state.mutex);
        state.changed.notify_all();
    });
    for (;;) {
        if (stop.stop_requested()) {
            state.EndRunning(false);
            return false;
        }
        if (pauseGate && pauseGate->IsPaused()) {
            state.EndRunning(true);
            if (!pauseGate->Wait(stop)) {
                state.hosts.clear();
                return false;
            }
            continue;
        }
        state.StartWaiting(stop);
        if (state.running.empty())
            return !stop.stop_requested();
        for (auto& [sequence, result] : state.TakeEnded(kPauseLook, stop)) {
            if (!state.running.contains(sequence))
                continue;
            const State::Running entry = state.Forget(sequence);
            // Reported by nobody: the run ends at the top of the loop.
            if (result.outcome == HttpOutcome::Stopped)
                continue;
            if (result.httpVersion >= 2)
                state.hosts[entry.host].shared = true;
            finished(entry.order.first, result);
        }
    }
}

} // namespace patchwell
