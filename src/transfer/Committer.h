#pragma once

#include "model/Manifest.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace patchwell {

class PartFile;

// Puts complete bodies in place in batches, on a thread of its own: the bodies that
// arrived while the last batch was being flushed are flushed together (side by side, on
// a few threads of its own), renamed into place, and their manifest lines appended with
// one write and one flush. A package's name never points at blocks that are not on the
// disk (each body is flushed before its rename), and no journal line names a package
// that is not in place (lines follow renames): a kill loses at most the batch under way,
// whose bodies the next run fetches again or, if they are in place already, records.
class Committer
{
public:
    // Called on the committer's thread once the body is in place and recorded (no
    // failure), or with why not.
    using Done = std::function<void(const Error& failure)>;

    // stop ends a wait for the manifest's lock; bodies handed over are still put in place.
    explicit Committer(std::stop_token stop = {});
    // Commits what was handed over, then ends the thread.
    ~Committer();
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    // Takes a complete body; entry, when given, is its manifest line in treeRoot, whose
    // stat record is filled in once the file is in place.
    void Submit(std::unique_ptr<PartFile> file, std::optional<ManifestEntry> entry,
                QString treeRoot, Done done);

private:
    struct Pending
    {
        std::unique_ptr<PartFile> file;
        std::optional<ManifestEntry> entry;
        QString treeRoot;
        Done done;
    };

    void Run();
    // Flushes the batch's files side by side, on the committer's thread and its flushers;
    // each file keeps its outcome for its Commit.
    void FlushAll(std::deque<Pending>& batch);
    // Flushes the files of the batch under way that no one has taken yet.
    void FlushShare(std::deque<Pending>& batch);
    void Flusher();
    void CommitBatch(std::deque<Pending>& batch);

    std::stop_token m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Pending> m_queue;
    bool m_closing = false;

    // The flushers, made as batches first need them and kept for the next batches.
    std::mutex m_flushMutex;
    std::condition_variable m_flushChanged;
    std::deque<Pending>* m_flushing = nullptr; // the batch under way, null between batches
    std::uint64_t m_flushRound = 0;
    int m_flushersBusy = 0;
    bool m_flushersClosing = false;
    std::atomic<std::size_t> m_flushNext = 0;
    std::vector<std::thread> m_flushers; // the committer's thread alone adds to it

    std::jthread m_thread; // last: started once the rest is ready, joined before it goes
};

} // namespace patchwell
