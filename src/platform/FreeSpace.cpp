/*
 * Asks statvfs about the path and, after any failure, about its parent: /srv/new/file, then
 * /srv/new, then /srv. The climb ends at the root, which is its own parent.
 */
#include "platform/FreeSpace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace patchwell {

std::optional<std::int64_t> FreeBytes(const QString& path)
{
    QString folder = QFileInfo(path).absoluteFilePath();
    for (;;) {
        struct statvfs status
        {
        };
        if (::statvfs(QFile::encodeName(folder).constData(), &status) == 0) {
            const auto blocks = static_cast<unsigned long long>(status.f_bavail);
            const auto size = static_cast<unsigned long long>(status.f_frsize);
            const unsigned long long bytes = blocks * size;
            constexpr auto kMax = static_cast<unsigned long long>(INT64_MAX);
            // Dividing first detects a product beyond INT64_MAX: with 4096-byte units, more than
            // 2^51 - 1 blocks gives INT64_MAX.
            return static_cast<std::int64_t>(size != 0 && blocks > kMax / size ? kMax : bytes);
        }
        const QString parent = QFileInfo(folder).path();
        if (parent == folder || parent.isEmpty())
            return std::nullopt;
        folder = parent;
    }
}

} // namespace patchwell
