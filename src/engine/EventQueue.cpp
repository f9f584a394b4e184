#include "engine/EventQueue.h"

#include <QCoreApplication>
#include <QThread>

namespace patchwell {
namespace {

thread_local std::uint64_t t_ticket = 0;

} // namespace

EventQueue::EventQueue(bool postToEventLoop)
    : m_postToEventLoop(postToEventLoop && QCoreApplication::instance() != nullptr)
{}

EventQueue::~EventQueue() = default;

std::uint64_t EventQueue::CurrentTicket()
{
    return t_ticket;
}

std::uint64_t EventQueue::NewTicket()
{
    std::lock_guard lock(m_mutex);
    return m_nextTicket++;
}

void EventQueue::RunAsWorker(std::uint64_t ticket, const std::function<void()>& body)
{
    t_ticket = ticket;
    const auto ended = [&] {
        std::lock_guard lock(m_mutex);
        m_ended.insert(ticket);
        m_changed.notify_all();
    };
    try {
        body();
    } catch (...) {
        ended();
        throw;
    }
    ended();
}

bool EventQueue::OnOwnerThread() const
{
    return QThread::currentThread() == thread();
}

void EventQueue::Post(std::function<void()> event)
{
    const std::uint64_t ticket = t_ticket;
    if (OnOwnerThread()) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({ticket, std::move(event)});
        }
        Deliver();
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_dropped.contains(ticket))
            return;
        m_queue.push_back({ticket, std::move(event)});
        wake = m_postToEventLoop && !m_wakePosted;
        m_wakePosted = m_wakePosted || wake;
    }
    // After the lock, so that the owner does not wake to wait for it; the queue outlives
    // its workers, whose end comes after their events.
    m_changed.notify_all();
    // One queued call per batch of events: the owner's event loop delivers them all.
    if (wake)
        QMetaObject::invokeMethod(this, &EventQueue::Deliver, Qt::QueuedConnection);
}

void EventQueue::Deliver()
{
    if (!OnOwnerThread())
        return;
    std::size_t batch = 0;
    {
        std::lock_guard lock(m_mutex);
        m_wakePosted = false;
        // A modal box opened by an event runs its own event loop: the events after it
        // wait until it closes, as they would have had its worker waited for the answer.
        if (m_delivering)
            return;
        m_delivering = true;
        // Only what has arrived so far: a worker that reports without pause must not keep
        // the owner's event loop from painting and taking input.
        batch = m_queue.size();
    }
    for (; batch > 0; --batch) {
        std::function<void()> event;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                break;
            Queued queued = std::move(m_queue.front());
            m_queue.pop_front();
            if (m_dropped.contains(queued.ticket))
                continue;
            event = std::move(queued.event);
        }
        try {
            event();
        } catch (const std::exception&) {
            // Out of memory while showing it: this event is lost, the next ones are not.
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_delivering = false;
            throw;
        }
    }
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_delivering = false;
        wake = m_postToEventLoop && !m_queue.empty() && !m_wakePosted;
        m_wakePosted = m_wakePosted || wake;
    }
    if (wake)
        QMetaObject::invokeMethod(this, &EventQueue::Deliver, Qt::QueuedConnection);
}

void EventQueue::Drop(std::uint64_t ticket)
{
    if (ticket == 0)
        return;
    std::deque<Queued> thrownAway;
    {
        std::lock_guard lock(m_mutex);
        m_dropped.insert(ticket);
        m_ended.erase(ticket);
        for (Queued& queued : m_queue) {
            if (queued.ticket == ticket)
                thrownAway.push_back(std::move(queued));
        }
        std::erase_if(m_queue, [&](const Queued& queued) { return queued.ticket == ticket; });
    }
    // Destroyed outside the lock: an event may hold what takes long to free.
}

void EventQueue::WaitFor(std::uint64_t ticket)
{
    for (;;) {
        Deliver();
        std::unique_lock lock(m_mutex);
        // Called from inside an event (a box's own loop): the events wait for it to end.
        const bool canDeliver = !m_delivering;
        if (m_ended.contains(ticket)) {
            if (canDeliver && !m_queue.empty())
                continue;
            m_ended.erase(ticket);
            return;
        }
        m_changed.wait(
            lock, [&] { return m_ended.contains(ticket) || (canDeliver && !m_queue.empty()); });
    }
}

} // namespace patchwell
