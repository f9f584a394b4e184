#pragma once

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

    bool operator==(const PatchEntry&) const = default;
};

} // namespace patchwell
