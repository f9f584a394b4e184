#pragma once

#include <cstdint>
#include <shared_mutex>

namespace patchwell {

// The lock of the committed catalogue. Writers take it whole, readers shared. Every
// whole lock is taken to change the catalogue, so it counts them: what a reader worked
// out from the catalogue is still current while the count is the same.
class CatalogueLock
{
public:
    void lock()
    {
        m_mutex.lock();
        ++m_changes;
    }
    void unlock() { m_mutex.unlock(); }
    void lock_shared() { m_mutex.lock_shared(); }
    void unlock_shared() { m_mutex.unlock_shared(); }

    // Read while holding the lock, whole or shared.
    std::uint64_t Changes() const { return m_changes; }

private:
    std::shared_mutex m_mutex;
    std::uint64_t m_changes = 0;
};

} // namespace patchwell
