/*
 * Copies incoming bytes into a ring of slots that a writer, a hasher and, if needed, a signer each
 * read in order at their own pace. The receiving thread fills a slot without the lock, and Publish
 * then makes it visible by raising m_published. Each worker raises its own m_done count when it
 * has finished a slot, and a slot is reused only once the slowest has passed it. All counts and
 * flags are guarded by m_mutex, while m_filling belongs to the receiving thread alone.
 */
#include "transfer/BodySink.h"

#include "platform/SafeFolder.h"
#include "transfer/PartFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace patchwell {
namespace {

// Four buffers of 1 MiB: each write hands the disk a large range, and the receiving
// thread waits only when both workers are a whole ring behind.
constexpr std::size_t kSlots = 4;
constexpr std::size_t kSlotBytes = 1 << 20;
constexpr std::align_val_t kRingAlignment{kUncachedAlignment};

} // namespace

void BodySink::AlignedFree::operator()(char* bytes) const
{
    ::operator delete[](bytes, kRingAlignment);
}

BodySink::BodySink(PartFile& file, std::function<void()> roomMade)
    : m_file(file),
      m_ring(static_cast<char*>(::operator new[](kSlots* kSlotBytes, kRingAlignment))),
      m_firstBytes(kSlotBytes - static_cast<std::size_t>(file.Size()) % kUncachedAlignment),
      m_used(kSlots, 0), m_signing(file.TracksSignedDigest()), m_roomMade(std::move(roomMade))
{
    // Set before the writer starts and cleared in the destructor after the join, so the setting
    // never changes under a running write.
    m_file.AllowUncachedWrites(true);
    m_threads[kWriter] = std::jthread([this] { Work(kWriter); });
    m_threads[kHasher] = std::jthread([this] { Work(kHasher); });
    if (m_signing)
        m_threads[kSigner] = std::jthread([this] { Work(kSigner); });
}

// Call with m_mutex held. Without a signer its count stays at 0 and would hold the minimum there
// for good, so it is left out.
std::uint64_t BodySink::DoneByAll() const
{
    const std::uint64_t done = std::min(m_done[kWriter], m_done[kHasher]);
    return m_signing ? std::min(done, m_done[kSigner]) : done;
}

BodySink::~BodySink()
{
    Drain();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    for (std::jthread& thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_file.AllowUncachedWrites(false);
}

// If the alignment were 4096 and the file held 10000 bytes, the remainder would be 1808 and the
// first slot would take 1046768 bytes, ending at offset 1056768 = 258 * 4096.
std::size_t BodySink::Capacity(std::uint64_t n) const
{
    return n == 0 ? m_firstBytes : kSlotBytes;
}

char* BodySink::Slot(std::uint64_t n) const
{
    return m_ring.get() + (n % kSlots) * kSlotBytes;
}

BodyTake BodySink::Take(const char* data, std::size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return BodyTake::Refused;
        // With 2 slots busy and 300000 bytes in a full-sized current slot, room is 748576 + 1 *
        // 1048576 = 1797152 bytes.
        const std::size_t busy = m_published - DoneByAll();
        // The slot being filled, then the free ones after it.
        const std::size_t room =
            busy == kSlots ? 0
                           : Capacity(m_published) - m_filling + (kSlots - busy - 1) * kSlotBytes;
        // Later is answered only while a slot is busy, because a worker finishing one is what
        // triggers roomMade. With nothing busy no call would come, so an oversized block goes on
        // to the loop.
        if (size > room && busy > 0) {
            m_wantsRoom = true;
            return BodyTake::Later;
        }
    }
    while (size > 0) {
        if (m_filling == 0) {
            // The next slot is free once every worker is through with its last use.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_failed || m_published - DoneByAll() < kSlots; });
            if (m_failed)
                return BodyTake::Refused;
        }
        const std::size_t capacity = Capacity(m_published);
        const std::size_t count = std::min(size, capacity - m_filling);
        std::memcpy(Slot(m_published) + m_filling, data, count);
        m_filling += count;
        data += count;
        size -= count;
        if (m_filling == capacity)
            Publish();
    }
    std::lock_guard lock(m_mutex);
    return m_failed ? BodyTake::Refused : BodyTake::Taken;
}

void BodySink::Publish()
{
    {
        std::lock_guard lock(m_mutex);
        m_used[m_published % kSlots] = m_filling;
        ++m_published;
    }
    m_filling = 0;
    m_changed.notify_all();
}

// Hands over the partly filled slot first, or its bytes would never be processed. The wait ends
// after a failed write too, since the writer goes on counting slots.
bool BodySink::Drain()
{
    if (m_filling > 0)
        Publish();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return DoneByAll() == m_published; });
    return !m_failed;
}

void BodySink::Work(Worker worker)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_closing || m_done[worker] < m_published; });
        // Closing alone does not end a worker; it leaves only when it has finished every published
        // slot.
        if (m_done[worker] == m_published)
            return;
        const std::uint64_t slot = m_done[worker];
        const std::size_t used = m_used[slot % kSlots];
        // After a failed write the writer skips the bytes of later slots but still counts them,
        // while the hashes carry on.
        const bool skip = worker == kWriter && m_failed;
        lock.unlock();
        // The slot is this worker's until it says it is done with it.
        const char* bytes = Slot(slot);
        bool failed = false;
        if (worker == kHasher)
            m_file.HashBytes(bytes, static_cast<std::int64_t>(used));
        else if (worker == kSigner)
            m_file.SignedDigestBytes(bytes, static_cast<std::int64_t>(used));
        else if (!skip)
            failed = !m_file.WriteBytes(bytes, static_cast<std::int64_t>(used));
        lock.lock();
        m_failed = m_failed || failed;
        ++m_done[worker];
        m_changed.notify_all();
        // A slot is free once the slowest worker is through with it.
        if (m_wantsRoom && (failed || m_done[worker] == DoneByAll())) {
            m_wantsRoom = false;
            // Runs with m_mutex held, so the callback must not call Take or Drain itself: the
            // mutex is not recursive and the thread would block on itself.
            if (m_roomMade)
                m_roomMade();
        }
    }
}

} // namespace patchwell
