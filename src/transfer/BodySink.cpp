#include "transfer/BodySink.h"

#include "transfer/PartFile.h"

#include <algorithm>
#include <cstring>

namespace patchwell {
namespace {

// Four buffers of 1 MiB: each write hands the disk a large range, and the receiving
// thread waits only when both workers are a whole ring behind.
constexpr std::size_t kSlots = 4;
constexpr std::size_t kSlotBytes = 1 << 20;

} // namespace

BodySink::BodySink(PartFile& file, std::function<void()> roomMade)
    : m_file(file),
      m_slots(kSlots, QByteArray(static_cast<qsizetype>(kSlotBytes), Qt::Uninitialized)),
      m_used(kSlots, 0), m_signing(file.TracksSignedDigest()),
      m_roomMade(std::move(roomMade)), m_threads{std::jthread([this] { Work(kWriter); }),
                                                 std::jthread([this] { Work(kHasher); }),
                                                 m_signing ? std::jthread([this] { Work(kSigner); })
                                                           : std::jthread()}
{}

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
}

BodyTake BodySink::Take(const char* data, std::size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return BodyTake::Refused;
        const std::size_t busy = m_published - DoneByAll();
        const std::size_t room = (kSlots - busy) * kSlotBytes - m_filling;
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
        const std::size_t slot = m_published % kSlots;
        const std::size_t count = std::min(size, kSlotBytes - m_filling);
        std::memcpy(m_slots[slot].data() + m_filling, data, count);
        m_filling += count;
        data += count;
        size -= count;
        if (m_filling == kSlotBytes)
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
        if (m_done[worker] == m_published)
            return;
        const std::size_t slot = m_done[worker] % kSlots;
        const std::size_t used = m_used[slot];
        const bool skip = worker == kWriter && m_failed;
        lock.unlock();
        // The slot is this worker's until it says it is done with it.
        const char* bytes = m_slots[slot].constData();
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
            if (m_roomMade)
                m_roomMade();
        }
    }
}

} // namespace patchwell
