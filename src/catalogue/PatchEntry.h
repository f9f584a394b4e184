#pragma once

#include "model/PackageRecord.h"

#include <QString>
#include <cstdint>

namespace patchwell {

// One downloadable package variant of one patch.
struct PatchEntry
{
    QString osBit;
    QString osVersion;
    QString kbArticle;
    QString msBulletin;
    QString severity;
    QString description;
    QString url;
    QString fileSizeText;
    QString fileSizeBytesText;
    // 64-bit: packages of 2 GiB and more keep their true size.
    std::int64_t fileSizeBytes = 0;
    // Which folder rules place its package; set by the loader that read it.
    PackageSource source = PackageSource::Windows;

    bool operator==(const PatchEntry&) const = default;
};

// The entry's package as the tree and the download see it, showing osVersionShown as
// its OS version (an OS-versions patch shows the name it is filed under). The id is left
// null: a completeness check does not need it.
inline PackageRecord PackageOf(const PatchEntry& entry, const QString& osVersionShown)
{
    return {PatchId(), entry.source,
            PackageRow{entry.osBit, osVersionShown, entry.kbArticle, entry.url},
            entry.fileSizeBytes};
}
inline PackageRecord PackageOf(const PatchEntry& entry)
{
    return PackageOf(entry, entry.osVersion);
}

} // namespace patchwell
