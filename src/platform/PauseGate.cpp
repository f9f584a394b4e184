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

int PauseGate::Holding() const
{
    return m_holding.load();
}

bool PauseGate::Wait(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    ++m_holding;
    // The wait yields true for an open gate even after a stop, hence the second test.
    const bool passed =
        m_changed.wait(lock, stop, [this] { return !m_paused; }) && !stop.stop_requested();
    --m_holding;
    return passed;
}

bool PauseGate::TryHold()
{
    std::lock_guard lock(m_mutex);
    if (m_paused)
        ++m_holding;
    return m_paused;
}

void PauseGate::Release()
{
    std::lock_guard lock(m_mutex);
    --m_holding;
}

} // namespace patchwell
