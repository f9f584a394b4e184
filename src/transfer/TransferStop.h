#pragma once

#include <stop_token>

namespace patchwell {

// Stops every transfer of the process at once (the command line's answer to SIGINT and
// SIGTERM): each running or later download ends as stopped, its partial file kept for
// resuming, and nothing is left under a package's name.
std::stop_source& ProcessTransferStop();

} // namespace patchwell
