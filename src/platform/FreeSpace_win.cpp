/*
 * Climbs from the path to its parents until GetDiskFreeSpaceExW answers, and caps the count at
 * INT64_MAX so the signed result cannot turn negative.
 */
#include "platform/FreeSpace.h"

#include "platform/win/WinFiles.h"

#include <QFileInfo>

namespace patchwell {

std::optional<std::int64_t> FreeBytes(const QString& path)
{
    QString folder = QFileInfo(path).absoluteFilePath();
    for (;;) {
        // The caller's share: quotas taken into account.
        ULARGE_INTEGER available{};
        if (::GetDiskFreeSpaceExW(win::LongPath(folder).c_str(), &available, nullptr, nullptr)) {
            constexpr auto kMax = static_cast<unsigned long long>(INT64_MAX);
            return static_cast<std::int64_t>(available.QuadPart > kMax ? kMax : available.QuadPart);
        }
        const QString parent = QFileInfo(folder).path();
        // A drive root such as C:/ is its own parent; without this test the loop would never end.
        if (parent == folder || parent.isEmpty())
            return std::nullopt;
        folder = parent;
    }
}

} // namespace patchwell
