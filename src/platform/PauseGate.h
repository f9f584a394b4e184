#pragma once

#include <atomic>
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
    // How many workers the gate holds right now: a held worker makes no progress, so
    // whoever waits for this to rise knows the pause has taken hold.
    int Holding() const;

    // Waits while paused. False when a stop was requested (before or during the wait).
    bool Wait(std::stop_token stop);

    // For a worker held elsewhere (a transfer the transfer engine keeps paused): while
    // paused, counts it among the holding and returns true, until Release.
    bool TryHold();
    void Release();

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_paused = false;
    // Changed under m_mutex; read without it by whoever watches the gate.
    std::atomic<int> m_holding = 0;
};

} // namespace patchwell
