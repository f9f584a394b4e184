#pragma once

#include "platform/HttpClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace patchwell {

// Where the transfer engine reads the time for its retry waits and its pacing (the rate
// limit, the clamp). Tests give one they move by hand.
class TransferClock
{
public:
    using Clock = std::chrono::steady_clock;
    virtual ~TransferClock() = default;
    virtual Clock::time_point Now() const = 0;
};

struct TransferEngineSetup
{
    // Null: the steady clock.
    std::shared_ptr<const TransferClock> clock;
    // Bytes a second that all the engine's transfers together receive at most, on top of
    // each request's own rate limit; 0: no clamp.
    std::int64_t clampBytesPerSecond = 0;
};

// Every transfer of the program on one curl multi handle, driven by one thread of its
// own: one connection cache for all, HTTP/2 streams side by side on one connection where
// the server offers it (agreed in the TLS handshake). A transfer that must wait (paused,
// held back by a rate, before a retry, its body handler full) is parked, never a blocked
// thread.
class TransferEngine
{
public:
    using Ended = std::function<void(const HttpResult& result)>;

    explicit TransferEngine(TransferEngineSetup setup = {});
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // The engine of the process, started on first use.
    static TransferEngine& Shared();

    // Starts request; ended is called once, on the engine's thread, when it has ended
    // (retries included). The request's handlers run on the engine's thread too, and
    // should be quick: every transfer waits while one runs. Returns the transfer's number.
    std::uint64_t Start(const HttpOptions& options, HttpRequest request, Ended ended);

    // Ends transfer number id soon: its ended comes with the outcome Stopped, unless it
    // had already ended. Its handlers may run until its ended comes, never after.
    void Cancel(std::uint64_t id);

    // Start, then wait for the end. Never call it from the engine's thread.
    HttpResult Run(const HttpOptions& options, const HttpRequest& request);

    // Makes the engine look at its clock, pauses and stops again now, and give each body
    // block a handler took Later to its handler again. Any thread may call it.
    void Wake();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace patchwell
