/*
 * Declares the sync command together with its usage line, its help and its default number of
 * retries. SyncCommand parses the arguments itself, so the option names in both strings have to be
 * kept in step with that code by hand.
 */
#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kSyncUsage[] =
    "sync [windows] [third-party] [--bit B] [--os-version V] [--search S] [--no-space-check] "
    "[--kb-from FILE|-] [--prune [--max-share P] [--force] [--delete]] [--json]";

// The "3 more" tries are written out in this text and have to change together with
// kSyncDefaultRetries.
inline constexpr char kSyncHelp[] =
    "The unattended run: fetches the databases, downloads every package of the chosen\n"
    "catalogues that is not whole in the package tree yet, then\n"
    "verifies the tree. Exit 0 only when all of it succeeded and the tree holds, whole,\n"
    "every package the filters select; a failed fetch still downloads from the databases\n"
    "already in the program folder, and still fails. Transient failures are tried 3 more\n"
    "times unless --retries says otherwise.\n"
    "  --bit B, --os-version V, --search S   the filters, as in list; when not given, from\n"
    "                      PATCHWELL_BIT, PATCHWELL_OS_VERSION, PATCHWELL_SEARCH or the\n"
    "                      settings file's bit=, os-version=, search=; a value that\n"
    "                      matches no row of any catalogue named fails the run\n"
    "  windows, third-party  the catalogues; when none is named, PATCHWELL_CATALOGUES or\n"
    "                      catalogues=, else both\n"
    "  --no-space-check    start even when the known total does not fit on the disk\n"
    "  --kb-from FILE      only the rows of the KB articles in FILE (\"-\": standard input),\n"
    "                      as download --kb-from; an article no catalogue lists fails\n"
    "  --prune             after a sync that succeeded, prune the tree (see prune);\n"
    "                      --max-share P, --force and --delete as in prune\n"
    "  --json              one JSON object a line on standard output (the downloads' events,\n"
    "                      then a summary of the whole run)";

// The retries of a sync when no setting names them: a monthly job must not fail on one
// transient failure.
inline constexpr int kSyncDefaultRetries = 3;

// Works on a copy of settings, so the retries it fills in do not reach the caller. The default
// applies only when retriesGiven is false; a number that was given stays, even if it is lower.
int SyncCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
