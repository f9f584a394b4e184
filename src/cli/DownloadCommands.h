#pragma once

#include "engine/CatalogueFilter.h"

#include <QString>
#include <QStringList>

namespace patchwell {

class PatchEngine;
struct Settings;

inline constexpr char kDownloadUsage[] =
    "download windows|third-party|import [FILE] [--bit B] [--version V] [--search S] "
    "(--all | --serial N ...)";

// "windows", "third-party" or "import"; false for another word.
bool ParseCatalogueMode(const QString& word, CatalogueKind& mode);

// Takes the FILE of "import [FILE]" (the first word that is no option) out of arguments.
QString TakeImportFile(QStringList& arguments);

// Loads the catalogue (the import from importFile) and waits for its end. False when the
// load did not complete; what went wrong was reported to the engine's observer.
bool LoadCatalogueMode(PatchEngine& engine, CatalogueKind mode, const QString& importFile);

int DownloadCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
