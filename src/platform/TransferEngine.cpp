#include "platform/TransferEngine.h"

#include "platform/CurlTransfer.h"
#include "platform/RateLimit.h"
#include "platform/TransferLog.h"

#include <QUrl>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The longest wait for network activity: a pause gate, a moved test clock or a retry
// time are looked at again at least this often.
constexpr std::chrono::milliseconds kLongestPoll{50};
// With nothing to do, the engine sleeps until it is given work.
constexpr std::chrono::milliseconds kIdlePoll{1000};

// The statuses curl's own retry takes for passing troubles.
bool IsRetriedStatus(long status)
{
    switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

class SteadyClock final : public TransferClock
{
public:
    Clock::time_point Now() const override { return Clock::now(); }
};

struct WakeOnStop
{
    CURLM* multi;
    void operator()() const { curl_multi_wakeup(multi); }
};

QString HostKey(const QString& url)
{
    const QUrl parsed(url);
    return parsed.scheme().toLower() + u"://"_s + parsed.host().toLower() + u':' +
           QString::number(parsed.port());
}

HttpResult CannotStart()
{
    HttpResult result;
    result.error = u"cannot start a transfer"_s;
    return result;
}

HttpResult StoppedResult()
{
    HttpResult result;
    result.outcome = HttpOutcome::Stopped;
    result.error = u"stopped"_s;
    return result;
}

} // namespace

struct TransferEngine::State
{
    struct Transfer
    {
        std::uint64_t id = 0;
        HttpOptions options;
        HttpRequest request;
        Ended ended;
        int retriesLeft = 0;
        std::chrono::milliseconds nextDelay{};
        // While it waits for a retry: no handle, no curl transfer, the time to go on.
        CURL* handle = nullptr;
        std::unique_ptr<CurlTransfer> transfer;
        TransferClock::Clock::time_point retryAt{};
        std::optional<std::stop_callback<WakeOnStop>> wake;
    };

    std::shared_ptr<const TransferClock> clock;
    std::unique_ptr<RateLimit> clamp;
    CURLM* multi = nullptr;
    // Counts the calls of Wake, so that a transfer whose body handler was full goes on
    // only after one that came since.
    std::atomic<std::uint64_t> wakes{0};

    std::mutex mutex; // guards what other threads hand over
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<std::uint64_t> cancels;
    bool quit = false;
    std::uint64_t nextId = 1;

    // The engine's thread alone touches these.
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    std::unordered_map<CURL*, Transfer*> byHandle;
    std::vector<CURL*> idleHandles;
    std::vector<CURL*> allHandles;
    // HTTPS hosts that answered over HTTP/1: their connections carry one request at a time.
    std::unordered_set<QString> unsharedHosts;
    std::thread thread;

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

    void DropHandle(Transfer& entry)
    {
        if (!entry.handle)
            return;
        curl_multi_remove_handle(multi, entry.handle);
        byHandle.erase(entry.handle);
        entry.transfer.reset();
        idleHandles.push_back(entry.handle);
        entry.handle = nullptr;
    }

    void End(std::uint64_t id, const HttpResult& result)
    {
        const auto found = transfers.find(id);
        if (found == transfers.end())
            return;
        std::unique_ptr<Transfer> entry = std::move(found->second);
        transfers.erase(found);
        DropHandle(*entry);
        entry->wake.reset();
        entry->ended(result);
    }

    void Begin(Transfer& entry)
    {
        entry.handle = TakeHandle();
        if (!entry.handle) {
            End(entry.id, CannotStart());
            return;
        }
        entry.transfer = std::make_unique<CurlTransfer>(entry.handle, entry.options, entry.request,
                                                        *clock, clamp.get(), wakes);
        // Wait for a connection being made to the same host rather than open another one,
        // in case it can carry several streams. Only a TLS connection can (HTTP/2 is
        // agreed in its handshake); waiting on a plain one would hold every request to
        // that host behind one slow answer.
        curl_easy_setopt(entry.handle, CURLOPT_PIPEWAIT, IsHttpsUrl(entry.request.url) ? 1L : 0L);
        if (curl_multi_add_handle(multi, entry.handle) != CURLM_OK) {
            const HttpResult result = entry.transfer->Finish(CURLE_FAILED_INIT);
            entry.transfer.reset();
            idleHandles.push_back(entry.handle);
            entry.handle = nullptr;
            End(entry.id, result);
            return;
        }
        byHandle.emplace(entry.handle, &entry);
    }

    // A retried status goes back to wait for its retry; anything else ends the transfer.
    void Ended(Transfer& entry, HttpResult result)
    {
        if (result.httpVersion == 1 && IsHttpsUrl(entry.request.url))
            unsharedHosts.insert(HostKey(entry.request.url));
        if (result.outcome == HttpOutcome::HttpStatus && IsRetriedStatus(result.status) &&
            entry.retriesLeft > 0 && !entry.request.stop.stop_requested()) {
            std::chrono::milliseconds delay = entry.nextDelay;
            if (result.retryAfter) {
                if (*result.retryAfter > HttpOptions::kLongestRetryAfter) {
                    result.error += u" (the server asks to be asked again in %1 s)"_s.arg(
                        result.retryAfter->count());
                    End(entry.id, result);
                    return;
                }
                delay = *result.retryAfter;
            } else {
                entry.nextDelay = std::min(entry.nextDelay * 2, HttpOptions::kMaxRetryDelay);
            }
            --entry.retriesLeft;
            const auto seconds = (delay.count() + 999) / 1000;
            LogTransfer(TransferLogLevel::Notice,
                        u"%1: HTTP status %2; retry %3 of %4 in %5 s"_s
                            .arg(WithoutUserInfo(entry.request.url))
                            .arg(result.status)
                            .arg(entry.options.retries - entry.retriesLeft)
                            .arg(entry.options.retries)
                            .arg(seconds));
            DropHandle(entry);
            entry.retryAt = clock->Now() + delay;
            return;
        }
        End(entry.id, result);
    }

    // Takes what other threads handed over; false once the engine is to end.
    bool TakeOver()
    {
        std::vector<std::unique_ptr<Transfer>> started;
        std::vector<std::uint64_t> cancelled;
        {
            std::lock_guard lock(mutex);
            if (quit)
                return false;
            started.swap(incoming);
            cancelled.swap(cancels);
        }
        for (auto& entry : started) {
            Transfer& placed = *entry;
            transfers.emplace(placed.id, std::move(entry));
            Begin(placed);
        }
        for (const std::uint64_t id : cancelled) {
            const auto found = transfers.find(id);
            if (found == transfers.end())
                continue;
            End(id, found->second->transfer ? found->second->transfer->Stop() : StoppedResult());
        }
        return true;
    }

    // Ends what was stopped, starts the retries that are due, lets go of the held
    // transfers that may go on; returns how long the engine may then wait.
    std::chrono::milliseconds LookAtEach()
    {
        if (transfers.empty())
            return kIdlePoll;
        auto wait = kLongestPoll;
        const auto now = clock->Now();
        const auto until = [&](TransferClock::Clock::time_point then) {
            if (then > now)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(then - now));
        };
        std::vector<std::uint64_t> ids;
        ids.reserve(transfers.size());
        for (const auto& [id, entry] : transfers)
            ids.push_back(id);
        for (const std::uint64_t id : ids) {
            const auto found = transfers.find(id);
            if (found == transfers.end())
                continue;
            Transfer& entry = *found->second;
            if (entry.request.stop.stop_requested()) {
                End(id, entry.transfer ? entry.transfer->Stop() : StoppedResult());
            } else if (!entry.transfer) {
                if (now >= entry.retryAt)
                    Begin(entry);
                else
                    until(entry.retryAt);
            } else if (entry.transfer->Held() && !entry.transfer->Release()) {
                until(entry.transfer->HeldUntil());
            }
        }
        return wait;
    }

    void Loop()
    {
        while (TakeOver()) {
            const auto wait = LookAtEach();
            int running = 0;
            curl_multi_perform(multi, &running);
            bool ended = false;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                const auto found = byHandle.find(message->easy_handle);
                if (found == byHandle.end())
                    continue;
                Transfer& entry = *found->second;
                Ended(entry, entry.transfer->Finish(message->data.result));
                ended = true;
            }
            if (!ended)
                curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        std::vector<std::uint64_t> ids;
        for (const auto& [id, entry] : transfers)
            ids.push_back(id);
        for (const std::uint64_t id : ids)
            End(id, StoppedResult());
        std::vector<std::unique_ptr<Transfer>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(incoming);
        }
        for (auto& entry : left)
            entry->ended(StoppedResult());
    }
};

TransferEngine::TransferEngine(TransferEngineSetup setup) : m_state(std::make_unique<State>())
{
    InitialiseCurl();
    State& state = *m_state;
    state.clock = setup.clock ? std::move(setup.clock) : std::make_shared<SteadyClock>();
    if (setup.clampBytesPerSecond > 0)
        state.clamp = std::make_unique<RateLimit>(setup.clampBytesPerSecond);
    state.multi = curl_multi_init();
    if (!state.multi)
        return;
    curl_multi_setopt(state.multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    state.thread = std::thread([&state] { state.Loop(); });
}

TransferEngine::~TransferEngine()
{
    State& state = *m_state;
    if (!state.multi)
        return;
    {
        std::lock_guard lock(state.mutex);
        state.quit = true;
    }
    curl_multi_wakeup(state.multi);
    state.thread.join();
    curl_multi_cleanup(state.multi);
    for (CURL* handle : state.allHandles)
        curl_easy_cleanup(handle);
}

TransferEngine& TransferEngine::Shared()
{
    static TransferEngine engine;
    return engine;
}

std::uint64_t TransferEngine::Start(const HttpOptions& options, HttpRequest request, Ended ended)
{
    State& state = *m_state;
    if (!state.multi) {
        ended(CannotStart());
        return 0;
    }
    auto entry = std::make_unique<State::Transfer>();
    entry->options = options;
    entry->request = std::move(request);
    entry->ended = std::move(ended);
    entry->retriesLeft = std::max(options.retries, 0);
    entry->nextDelay = options.retryDelay;
    // A stop must not wait for the next network event or the end of a poll.
    entry->wake.emplace(entry->request.stop, WakeOnStop{state.multi});
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state.mutex);
        id = state.nextId++;
        entry->id = id;
        state.incoming.push_back(std::move(entry));
    }
    curl_multi_wakeup(state.multi);
    return id;
}

void TransferEngine::Cancel(std::uint64_t id)
{
    State& state = *m_state;
    if (!state.multi)
        return;
    {
        std::lock_guard lock(state.mutex);
        state.cancels.push_back(id);
    }
    curl_multi_wakeup(state.multi);
}

HttpResult TransferEngine::Run(const HttpOptions& options, const HttpRequest& request)
{
    auto promise = std::make_shared<std::promise<HttpResult>>();
    std::future<HttpResult> result = promise->get_future();
    Start(options, request, [promise](const HttpResult& ended) { promise->set_value(ended); });
    return result.get();
}

void TransferEngine::Wake()
{
    m_state->wakes.fetch_add(1, std::memory_order_release);
    if (m_state->multi)
        curl_multi_wakeup(m_state->multi);
}

} // namespace patchwell
