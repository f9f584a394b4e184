#pragma once

#include "model/CatalogueKind.h"

#include <QJsonObject>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace patchwell {

class CliObserver;
struct Settings;

inline constexpr char kPruneUsage[] =
    "prune [windows] [third-party] [--dry-run] [--delete] [--max-share P] [--force] [--json]";

inline constexpr char kPruneHelp[] =
    "Takes out of the package tree the packages that no current catalogue lists (listed or\n"
    "already downloaded), moving them to a dated folder of the program folder's trash\n"
    "(trash/YYYY-MM-DDTHHMM, UTC, their paths in the tree kept), and takes their records\n"
    "out of MANIFEST.jsonl and SHA256SUMS. Each named catalogue (both when none is named)\n"
    "must load and list something, and so must the other one when its database is there:\n"
    "nothing is pruned on the word of a catalogue that failed or came back empty.\n"
    "  --dry-run           say what would go, change nothing\n"
    "  --delete            delete the packages instead of moving them to the trash\n"
    "  --max-share P       refuse to take out more than P % of the tree's packages\n"
    "                      (default 25)\n"
    "  --force             take them out even when that is more than --max-share\n"
    "  --json              one JSON object on standard output";

inline constexpr double kDefaultMaxPruneShare = 0.25;

struct PruneOptions
{
    std::vector<CatalogueKind> modes; // empty: both
    bool dryRun = false;
    bool json = false;
    bool remove = false; // --delete
    bool force = false;
    double maxShare = kDefaultMaxPruneShare;
};

struct PruneResult
{
    bool ok = false;
    int pruned = 0;
    std::int64_t bytes = 0;
    QStringList paths; // relative to the tree
    QString trash;     // the folder they went to; empty when deleted or nothing went
    QJsonObject json;  // what --json prints
};

// Reads the catalogues, plans the prune and (unless a dry run, or refused) carries it
// out; problems go to standard error under `command`'s name.
PruneResult RunPrune(const Settings& settings, const PruneOptions& options, const QString& command);

// "--max-share P": the share of P percent (0 to 100, a "%" allowed), nullopt for
// anything else.
std::optional<double> ParseShare(const QString& text);

// Takes arguments[i] when it is one of the options prune and sync --prune share (--force,
// --delete, --max-share P), moving i past its value. nullopt: not one of them; an empty
// text: taken; else the usage error.
std::optional<QString> TakePruneOption(const QStringList& arguments, qsizetype& i,
                                       PruneOptions& options);

int PruneCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
