#pragma once

#include <QString>
#include <optional>

namespace patchwell {

struct Settings;
class SystemStandIn;

// The product's well-known folders, resolved once per process. Every data path of the
// program hangs off m_programFolder; the other fields are resolved for completeness and
// shown by `patchwell-cli paths`.
struct ProductPaths
{
    QString m_programFolder;
    QString m_dataFolder;
    QString m_dataParentFolder;
    QString m_commonDataFolder;
    QString m_windowsFolder;
    QString m_systemFolder;
    QString m_systemX86Folder;
    QString m_programFilesFolder;
    bool m_isWow64 = false;
    // Whether the system has IsWow64Process at all.
    bool m_hasIsWow64Process = false;

    // AsTheProductDoes: the folders upper-cased, the common data folder made when
    // missing; LookOnly: the paths as they are found, and nothing made (for showing them
    // on a file system where letter case counts).
    enum class Resolve { AsTheProductDoes, LookOnly };

    ProductPaths(const Settings& settings, const SystemStandIn& system,
                 Resolve resolve = Resolve::AsTheProductDoes);

    // The process-wide instance, made on first use from these settings.
    static const ProductPaths& Instance(const Settings& settings);
};

} // namespace patchwell
