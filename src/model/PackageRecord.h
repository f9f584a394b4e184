#pragma once

#include "model/PatchId.h"

#include <QString>
#include <cstdint>

namespace patchwell {

// Which folder rules place a package: those of the Windows catalogues (an imported
// patch list included), those of a patch filed under an OS-versions name, or those of
// the third-party catalogue. Set by the loader that read the patch, so that the folder
// never depends on what else the catalogue holds at the time.
enum class PackageSource : std::uint8_t { Windows, OsVersions, ThirdParty };

// The texts of a patch that say which package it is and where it goes.
struct PackageRow
{
    QString osBit;
    QString osVersion; // the application name in the third-party catalogue
    QString kbArticle; // the update identifier in the third-party catalogue
    QString url;
};

// One package as every path handles it: its identity and size computed once, where
// its texts came from.
struct PackageRecord
{
    PatchId id;
    PackageSource source = PackageSource::Windows;
    PackageRow row;
    std::int64_t size = 0; // bytes; 0 when not known

    static PackageRecord Of(PackageSource source, PackageRow row, std::int64_t size)
    {
        const PatchId id = PatchId::Of(row);
        return {id, source, std::move(row), size};
    }
};

} // namespace patchwell
