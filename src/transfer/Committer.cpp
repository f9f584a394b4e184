/*
 * Collects submitted files in a queue and has one thread commit whatever has gathered, batch after
 * batch. For each batch it flushes the files, commits them one by one, records their entries
 * grouped by tree, and finally reports each outcome through its callback. Flusher threads help
 * with larger batches, sharing an atomic index so that each file is taken once. The queue and the
 * flushers have separate locks, so Submit does not wait for the disk.
 */
#include "transfer/Committer.h"

#include "transfer/PartFile.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// A flush waits on the disk, not the processor: several side by side take little longer
// than one, so a batch waits about as long as its slowest file.
constexpr std::size_t kFlushThreads = 8;

} // namespace

Committer::Committer(std::stop_token stop) : m_stop(std::move(stop)), m_thread([this] { Run(); }) {}

Committer::~Committer()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    // The committer thread must end first: it alone adds to m_flushers and starts rounds, so after
    // this join the list can be walked and no batch needs the flushers.
    m_thread.join();
    {
        std::lock_guard lock(m_flushMutex);
        m_flushersClosing = true;
    }
    m_flushChanged.notify_all();
    for (std::thread& flusher : m_flushers)
        flusher.join();
}

void Committer::Submit(std::unique_ptr<PartFile> file, std::optional<ManifestEntry> entry,
                       QString treeRoot, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(
            {std::move(file), std::move(entry), std::move(treeRoot), std::move(done)});
    }
    m_changed.notify_one();
}

void Committer::Run()
{
    for (;;) {
        std::deque<Pending> batch;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_closing || !m_queue.empty(); });
            // Tested on the queue rather than on m_closing, so files handed over before closing
            // are still committed.
            if (m_queue.empty())
                return;
            batch.swap(m_queue);
        }
        CommitBatch(batch);
    }
}

void Committer::FlushAll(std::deque<Pending>& batch)
{
    // This thread takes a share too: 3 files want 2 flushers, 20 files want 7. An empty batch
    // would wrap the subtraction, so the caller passes at least two files.
    const std::size_t wanted = std::min(batch.size(), kFlushThreads) - 1;
    {
        std::lock_guard lock(m_flushMutex);
        m_flushing = &batch;
        m_flushNext = 0;
        ++m_flushRound;
    }
    try {
        while (m_flushers.size() < wanted)
            m_flushers.emplace_back([this] { Flusher(); });
    } catch (const std::system_error&) {
        // No more threads: the ones there and this one flush the batch.
    }
    m_flushChanged.notify_all();
    FlushShare(batch);
    std::unique_lock lock(m_flushMutex);
    // Once this thread's share ends, all indexes have been taken, so no busy flusher means every
    // Sync has returned. The pointer is cleared under the same lock, so a flusher waking late
    // finds no batch and sleeps again.
    m_flushChanged.wait(lock, [&] { return m_flushersBusy == 0; });
    m_flushing = nullptr;
}

void Committer::FlushShare(std::deque<Pending>& batch)
{
    for (std::size_t i = m_flushNext++; i < batch.size(); i = m_flushNext++)
        batch[i].file->Sync();
}

void Committer::Flusher()
{
    std::uint64_t seen = 0;
    std::unique_lock lock(m_flushMutex);
    for (;;) {
        m_flushChanged.wait(
            lock, [&] { return m_flushersClosing || (m_flushing && m_flushRound != seen); });
        if (m_flushersClosing)
            return;
        // Remembering the round keeps a flusher from joining the same batch twice. A new one
        // starts at 0 while the round is already at least 1, so it joins at once.
        seen = m_flushRound;
        std::deque<Pending>& batch = *m_flushing;
        ++m_flushersBusy;
        lock.unlock();
        FlushShare(batch);
        lock.lock();
        --m_flushersBusy;
        m_flushChanged.notify_all();
    }
}

void Committer::CommitBatch(std::deque<Pending>& batch)
{
    // Every flush is under way before the first is waited for.
    for (Pending& pending : batch)
        pending.file->StartSync();
    if (batch.size() > 1)
        FlushAll(batch);
    std::vector<Error> failures(batch.size());
    // Indexes are grouped so each tree is recorded with one call: files 0 and 2 in one tree and 1
    // in another give {0, 2} and {1}.
    std::map<QString, std::vector<std::size_t>> byTree;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Pending& pending = batch[i];
        // A file that fails here skips the grouping below, so it gets no manifest entry; the rest
        // of the batch goes on.
        if (!pending.file->Commit()) {
            const Error& failure = pending.file->Failure();
            failures[i] = {failure ? failure.Kind() : ErrorKind::Failed,
                           u"cannot put the file in place: "_s + failure.Reason()};
            continue;
        }
        if (!pending.entry)
            continue;
        if (const auto& stamp = pending.file->CommittedStamp()) {
            pending.entry->inode = stamp->inode;
            pending.entry->mtimeUs = stamp->mtimeUs;
        }
        byTree[pending.treeRoot].push_back(i);
    }
    for (const auto& [treeRoot, indexes] : byTree) {
        std::vector<ManifestEntry> entries;
        entries.reserve(indexes.size());
        for (const std::size_t i : indexes)
            entries.push_back(*batch[i].entry);
        if (const Error error = RecordInManifest(treeRoot, entries, m_stop)) {
            // The files stay in place; each one of this tree reports the error, and other trees
            // are unaffected.
            const Error said = error.Prefixed(u"in place, but the manifest could not be updated"_s);
            for (const std::size_t i : indexes)
                failures[i] = said;
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // The file is destroyed before its callback runs. No lock is held here, so the callback
        // may call Submit.
        batch[i].file.reset();
        if (batch[i].done)
            batch[i].done(failures[i]);
    }
}

} // namespace patchwell
