#pragma once

#include <functional>
#include <thread>

namespace patchwell {

// While it lives, SIGINT and SIGTERM do not end the process: the first one calls
// onSignal (on a thread of its own, so it may take locks), and a second one ends the
// process as the signal normally would. Construct it before starting other threads:
// the signals are blocked in the constructing thread and in the threads it starts.
class StopSignals
{
public:
    explicit StopSignals(std::function<void()> onSignal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void()> m_onSignal;
    std::thread m_waiter;
};

} // namespace patchwell
