#pragma once

#include <QString>
#include <functional>

namespace patchwell {

// What a front end hears of the transfers beyond their results: notices (a retry and its
// delay) and, when asked for, the details (requests, statuses, redirects, validators).
// Lines never hold a secret: no URL user information, no header but the few named.
enum class TransferLogLevel { Notice, Detail };

// Set once by a front end before any transfer starts; called from any thread. An empty
// sink hears nothing.
using TransferLogSink = std::function<void(TransferLogLevel, const QString&)>;
void SetTransferLog(TransferLogSink sink, bool details);

// Whether details are wanted: the callers skip building their lines otherwise.
bool TransferLogDetails();
void LogTransfer(TransferLogLevel level, const QString& line);

} // namespace patchwell
