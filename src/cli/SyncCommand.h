#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kSyncUsage[] =
    "sync [windows] [third-party] [--bit B] [--os-version V] [--search S] [--no-space-check] "
    "[--json]";

inline constexpr char kSyncHelp[] =
    "The unattended run: fetches the databases, downloads every package of the chosen\n"
    "catalogues (both when none is named) that is not whole in the package tree yet, then\n"
    "verifies the tree. Exit 0 only when all of it succeeded; a failed fetch still downloads\n"
    "from the databases already in the program folder, and still fails.\n"
    "  --bit B, --os-version V, --search S   the filters, as in list\n"
    "  --no-space-check    start even when the known total does not fit on the disk\n"
    "  --json              one JSON object a line on standard output (the downloads' events,\n"
    "                      then a summary of the whole run)";

// The retries of a sync when no setting names them: a monthly job must not fail on one
// transient failure.
inline constexpr int kSyncDefaultRetries = 3;

int SyncCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
