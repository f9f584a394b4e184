#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

namespace patchwell {

// Carries events from the engine's workers to the thread that made it, so that no
// worker ever waits for whoever observes it. Each event belongs to a ticket: 0 for the
// verbs of the owner thread, a worker's own number for the events of that worker. A
// ticket that was dropped (its worker stopped) has its undelivered events thrown away.
class EventQueue final : public QObject
{
    Q_OBJECT
public:
    // postToEventLoop: also wake the owner thread's event loop when events arrive (the
    // window); without it only Deliver and WaitFor deliver them (the command line).
    explicit EventQueue(bool postToEventLoop);
    ~EventQueue() override;

    // The ticket of the events the calling thread posts: the worker's own, or 0.
    static std::uint64_t CurrentTicket();
    // Runs body on the calling thread as worker `ticket`, and notes its end.
    void RunAsWorker(std::uint64_t ticket, const std::function<void()>& body);
    std::uint64_t NewTicket();

    // Queues an event. On the owner thread it is delivered at once, after those queued
    // before it, unless events are being delivered further up that thread's stack.
    void Post(std::function<void()> event);
    // Delivers the queued events of tickets not dropped, in order, on the owner thread. An
    // event whose observer throws (out of memory) is lost; the others are still delivered.
    void Deliver();
    // From now on the ticket's events are thrown away, queued or not.
    void Drop(std::uint64_t ticket);
    // Delivers events until the worker with this ticket has ended.
    void WaitFor(std::uint64_t ticket);

private:
    struct Queued
    {
        std::uint64_t ticket;
        std::function<void()> event;
    };

    bool OnOwnerThread() const;

    const bool m_postToEventLoop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Queued> m_queue;
    std::set<std::uint64_t> m_dropped;
    std::set<std::uint64_t> m_ended;
    std::uint64_t m_nextTicket = 1;
    bool m_wakePosted = false;
    bool m_delivering = false;
};

} // namespace patchwell
