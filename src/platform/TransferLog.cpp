#include "platform/TransferLog.h"

#include <atomic>
#include <mutex>

namespace patchwell {
namespace {

std::mutex g_mutex;
TransferLogSink g_sink;
std::atomic<bool> g_details = false;
std::atomic<bool> g_set = false;

} // namespace

void SetTransferLog(TransferLogSink sink, bool details)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
    g_set = static_cast<bool>(g_sink);
    g_details = g_set && details;
}

bool TransferLogDetails()
{
    return g_details;
}

void LogTransfer(TransferLogLevel level, const QString& line)
{
    if (!g_set || (level == TransferLogLevel::Detail && !g_details))
        return;
    // One line at a time, whichever thread: lines of two transfers never mix.
    std::lock_guard lock(g_mutex);
    if (g_sink)
        g_sink(level, line);
}

} // namespace patchwell
