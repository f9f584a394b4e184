#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace patchwell {

// Holds a worker at its pause points while paused. A stop request always releases it.
class PauseGate
{
public:
    void Pause();
    void Resume();
    bool IsPaused() const;

    // Waits while paused. False when a stop was requested (before or during the wait).
    bool Wait(std::stop_token stop);

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_paused = false;
};

} // namespace patchwell
