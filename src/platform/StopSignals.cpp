/*
 * Turns SIGINT and SIGTERM into a callback on a waiter thread that collects them with sigwait. The
 * destructor ends that thread through g_leaving, which is shared by the whole process, so
 * instances must not overlap.
 */
#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace patchwell {
namespace {

// The destructor's wake-up call: the waiter takes it for no signal.
std::atomic<bool> g_leaving{false};

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

StopSignals::StopSignals(std::function<void()> onSignal) : m_onSignal(std::move(onSignal))
{
    const sigset_t set = StopSet();
    // Blocked before the thread starts, so that it inherits the mask sigwait relies on.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_leaving = false;
    m_waiter = std::thread([this] {
        const sigset_t waitFor = StopSet();
        bool first = true;
        for (;;) {
            int received = 0;
            if (sigwait(&waitFor, &received) != 0 || g_leaving)
                return;
            if (first) {
                first = false;
                m_onSignal();
                continue;
            }
            // A second signal: the usual end, at once.
            std::signal(received, SIG_DFL);
            const sigset_t stopSet = StopSet();
            // While blocked, the raised signal would stay pending and not end the process.
            pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
            std::raise(received);
        }
    });
}

StopSignals::~StopSignals()
{
    // Set before the signal is sent, so the woken waiter sees it.
    g_leaving = true;
    pthread_kill(m_waiter.native_handle(), SIGTERM);
    m_waiter.join();
}

} // namespace patchwell
