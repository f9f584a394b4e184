#include "platform/PauseGate.h"

namespace patchwell {

void PauseGate::Pause()
{
    std::lock_guard lock(m_mutex);
    m_paused = true;
}

void PauseGate::Resume()
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = false;
    }
    m_changed.notify_all();
}

bool PauseGate::IsPaused() const
{
    std::lock_guard lock(m_mutex);
    return m_paused;
}

bool PauseGate::Wait(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait(lock, stop, [this] { return !m_paused; }) && !stop.stop_requested();
}

} // namespace patchwell
