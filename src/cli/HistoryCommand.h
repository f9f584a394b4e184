#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kHistoryUsage[] = "history [--last N] [--json]";

inline constexpr char kHistoryHelp[] =
    "Prints what the download, sync, prune and verify runs did, oldest first, from\n"
    "history.jsonl in the program folder: a line a run (START, COMMAND, ok or FAILED, its\n"
    "counts and bytes), then a line for each package added, repaired or pruned and each\n"
    "failure with its reason; older months are summed up in a line each.\n"
    "  --last N            the last N lines only\n"
    "  --json              the lines as a JSON array";

int HistoryCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
