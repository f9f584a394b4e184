#include "platform/StopSignals.h"

#include <windows.h>

#include <mutex>

// Ctrl-C, Ctrl-Break and closing the console window stand for SIGINT and SIGTERM. The
// system calls the handler on a thread of its own, so onSignal may take locks there.

namespace patchwell {
namespace {

std::mutex g_mutex;
std::function<void()> g_onSignal;
bool g_signalled = false;

// What a shell shows for a run ended by SIGINT on Linux.
constexpr UINT kInterruptedStatus = 130;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    std::function<void()> onSignal;
    {
        const std::lock_guard lock(g_mutex);
        if (!g_onSignal)
            return FALSE;
        if (g_signalled) {
            // A second one: the end, at once.
            ::TerminateProcess(::GetCurrentProcess(), kInterruptedStatus);
            return TRUE;
        }
        g_signalled = true;
        onSignal = g_onSignal;
    }
    onSignal();
    return TRUE;
}

} // namespace

StopSignals::StopSignals(std::function<void()> onSignal) : m_onSignal(std::move(onSignal))
{
    {
        const std::lock_guard lock(g_mutex);
        g_onSignal = m_onSignal;
        g_signalled = false;
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const std::lock_guard lock(g_mutex);
    g_onSignal = nullptr;
}

} // namespace patchwell
