#pragma once

#include "platform/HttpClient.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace patchwell {

class PartFile;

// Takes a body's bytes on the thread that receives them and hands them on through a
// small ring of buffers to threads of its own, side by side: one writes them to the
// partial file (which hands them to the disk as it goes), another adds them to its
// hash, and a third to its Authenticode digest when the file keeps one. The receiving
// thread only copies, so a fast link is not held up by the disk or the hashes; memory
// stays at the ring's few buffers whatever the body's size. When the ring is full the
// receiving thread is not held either: the block is left to come again once there is
// room. The buffers are aligned, and the first is cut short so that each later one
// lands at an aligned offset of the file: those the disk takes straight from the ring,
// past the system's cache (PartFile::AllowUncachedWrites).
class BodySink
{
public:
    // roomMade is called, on one of the sink's threads, once room is made after a Take
    // that answered Later (or a write failed after it).
    BodySink(PartFile& file, std::function<void()> roomMade);
    // Drains, then ends its threads.
    ~BodySink();
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // Takes the next bytes of the body, all of them, or none when the ring has no room
    // for them now (Later; a block larger than the whole ring is taken once the ring is
    // empty, waiting slot by slot); Refused once a write failed (PartFile::Error,
    // DiskFull tell why after Drain).
    BodyTake Take(const char* data, std::size_t size);
    // Waits until every byte taken is written and hashed; false when a write failed.
    // The file may be used again on the calling thread once it returns.
    bool Drain();

private:
    enum Worker { kWriter, kHasher, kSigner, kWorkers };

    struct AlignedFree
    {
        void operator()(char* bytes) const;
    };

    void Publish();
    void Work(Worker worker);
    // How many bytes slot number n (counted from the first) holds when full.
    std::size_t Capacity(std::uint64_t n) const;
    char* Slot(std::uint64_t n) const;
    // The slots the slowest worker is through with.
    std::uint64_t DoneByAll() const;

    PartFile& m_file;
    std::unique_ptr<char[], AlignedFree> m_ring;
    std::size_t m_firstBytes;
    std::vector<std::size_t> m_used;
    std::size_t m_filling = 0; // bytes in the slot being filled, not yet handed over
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_published = 0;       // slots handed over
    std::uint64_t m_done[kWorkers] = {}; // slots each worker is through with
    bool m_failed = false;
    bool m_closing = false;
    const bool m_signing;
    bool m_wantsRoom = false; // a Take answered Later and roomMade has not been called since
    std::function<void()> m_roomMade;
    std::jthread m_threads[kWorkers]; // last: started once the rest is ready
};

} // namespace patchwell
