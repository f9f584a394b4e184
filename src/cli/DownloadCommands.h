#pragma once

#include "cli/CliObserver.h"
#include "cli/ListFilter.h"
#include "engine/DownloadLedger.h"
#include "model/CatalogueKind.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace patchwell {

class PatchEngine;
struct Settings;

inline constexpr char kDownloadUsage[] =
    "download windows|third-party|import [FILE] [--bit B] [--os-version V] [--search S] "
    "(--all | --id ID ... | --ids-from FILE|- | --kb-from FILE|- | --serial N ...) [--dry-run] "
    "[--no-space-check] [--json]";

inline constexpr char kDownloadHelp[] =
    "Downloads packages of a catalogue into the package tree RvWinUPD, as the window's\n"
    "Download does with the checked rows.\n"
    "  --all               every package the listing shows (after the filters)\n"
    "  --id ID             the patch with this id (list --json prints it; it stays the same\n"
    "                      from run to run), listed or already in the tree; repeatable\n"
    "  --ids-from FILE     the ids in FILE, one a line (\"-\": standard input; # comments)\n"
    "  --kb-from FILE      every listed row of the KB articles in FILE (\"-\": standard\n"
    "                      input): any text in which KB and digits appear, such as an\n"
    "                      offline scan's report; the articles no catalogue lists are\n"
    "                      named, and the status is then 1\n"
    "  --serial N          the row with this serial: a position in this run's listing only\n"
    "  --bit B, --os-version V, --search S   the filters, as in list; a value that\n"
    "                      matches no row of the catalogue is an error\n"
    "  --dry-run           say what would be downloaded, how much, and the free space\n"
    "  --no-space-check    start even when the known total does not fit on the disk\n"
    "  --json              one JSON object a line on standard output for each package\n"
    "                      (started, progress, ended; with --dry-run, planned) and a\n"
    "                      summary\n"
    "Each listed row's Downloaded|Failed line comes on standard output as its package ends.";

// "windows", "third-party" or "import"; false for another word.
bool ParseCatalogueMode(const QString& word, CatalogueKind& mode);

// Takes the FILE of "import [FILE]" (the first word that is no option) out of arguments.
QString TakeImportFile(QStringList& arguments);

// Whether the program folder holds the scrambled databases `mode` is read from (for the
// downloaded listing: any catalogue's); if not, says so (unless sayWhy is false: a fetch
// that just failed said why already) and that `fetch` brings them. A catalogue is never
// listed from plain copies an earlier run left behind.
bool DatabasesPresent(const Settings& settings, const QString& command,
                      std::optional<CatalogueKind> mode, bool sayWhy = true);

// Loads the catalogue (the import from importFile) and waits for its end. False when the
// load did not complete; what went wrong was reported to the engine's observer.
// Loads the mode's catalogue; false when the load failed or met a problem (a plain copy
// that cannot be written, a refused file): its message was printed.
bool LoadCatalogueMode(PatchEngine& engine, const CliObserver& observer, CatalogueKind mode,
                       const QString& importFile);

// A download run of these packages, its progress and its summary line; the plan is
// checked against the free space first unless spaceCheck is false. Returns whether every
// package is in place.
struct RunResult : DownloadRecord
{
    bool started = false;
    bool allInPlace = false;
};
RunResult RunDownloads(PatchEngine& engine, CliObserver& observer, const Settings& settings,
                       const QString& command, const std::vector<PatchId>& ids, bool spaceCheck,
                       bool json);

// The line of a download or sync that finds nothing to fetch: "nothing to download: 38
// packages already in the tree".
QString NothingToDownloadText(int presentSelected);

// Filters (and a search, when searched) that select no row of the catalogue, whatever the
// tree holds: "--bit X86 and --os-version WIN11_23H2 select no row of the windows
// catalogue".
QString SelectsNothingText(const ListFilter& filter, const QString& catalogue, bool searched);
// The KB articles ("KB" and digits) the loaded catalogue lists, in its listing (asked
// before a filter narrows it) or as already downloaded.
QSet<QString> CatalogueArticles(const PatchEngine& engine, const CliObserver& observer);
// The ids of the listed rows of these articles, in list order.
std::vector<PatchId> RowsOfArticles(const CliObserver& observer, const QStringList& articles);
// The articles, in their order, that listed lacks.
QStringList ArticlesNotListed(const QStringList& articles, const QSet<QString>& listed);

int DownloadCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
