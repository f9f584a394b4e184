#pragma once

#include <QString>
#include <QStringList>

namespace patchwell {

class CatalogueController;
class FrontEnd;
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

// Loads the mode and waits for its end. False when the load did not complete; what went
// wrong was shown through the front end.
bool LoadCatalogueMode(CatalogueController& controller, FrontEnd& frontEnd, CatalogueMode mode,
                       const QString& importFile);

int DownloadCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
