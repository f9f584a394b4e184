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

// The catalogue modes a command can load, as their radio buttons (and, for "import",
// the "Load" button with FILE in the path box) do.
enum class CatalogueMode { Windows, ThirdParty, Import };

// "windows", "third-party" or "import"; false for another word.
bool ParseCatalogueMode(const QString& word, CatalogueMode& mode);

// Takes the FILE of "import [FILE]" (the first word that is no option) out of arguments.
QString TakeImportFile(QStringList& arguments);

// The catalogue that filters and searches browse after a load of the mode.
BrowseCatalogue BrowsedCatalogue(CatalogueMode mode);

// Loads the mode and waits for its end. False when the load did not complete; what went
// wrong was reported to the engine's observer.
bool LoadCatalogueMode(PatchEngine& engine, CatalogueMode mode, const QString& importFile);

int DownloadCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
