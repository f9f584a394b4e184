#include "engine/ShownRows.h"

#include <optional>
#include <unordered_map>

namespace patchwell {
namespace {

enum Column { kSerial = 0, kOsBit = 1, kOsVersion = 2, kKbArticle = 3, kUrl = 9, kSizeBytes = 10 };

template <typename Text> ListedPackage PackageOf(int serial, const Text& text)
{
    ListedPackage package;
    package.serial = serial;
    package.row.osBit = text(kOsBit);
    package.row.osVersion = text(kOsVersion);
    package.row.kbArticle = text(kKbArticle);
    package.row.url = text(kUrl);
    package.expectedSize = LeadingSize(text(kSizeBytes));
    return package;
}

} // namespace

ShownRows::~ShownRows()
{
    if (m_release.joinable())
        m_release.join();
}

void ShownRows::Clear()
{
    std::vector<std::vector<QStringList>> released;
    {
        std::lock_guard lock(m_mutex);
        released.swap(m_lists);
        m_numbered.clear();
    }
    if (released.empty())
        return;
    // Clear is called from the loaders' threads and the caller's alike.
    std::lock_guard releaseLock(m_releaseMutex);
    if (m_release.joinable())
        m_release.join();
    m_release = std::jthread([rows = std::move(released)]() mutable { rows.clear(); });
}

void ShownRows::Append(const std::vector<QStringList>& rows)
{
    std::lock_guard lock(m_mutex);
    m_lists.push_back(rows);
}

void ShownRows::Append(const NumberedRows& rows)
{
    std::lock_guard lock(m_mutex);
    m_numbered.push_back(rows);
}

std::vector<ListedPackage> ShownRows::Packages(const std::vector<int>& serials) const
{
    std::unordered_map<int, std::size_t> wanted;
    for (std::size_t i = 0; i < serials.size(); ++i)
        wanted.try_emplace(serials[i], i);
    std::vector<std::optional<ListedPackage>> found(serials.size());

    std::lock_guard lock(m_mutex);
    for (const auto& list : m_lists) {
        for (const QStringList& texts : list) {
            const auto match = wanted.find(texts.value(kSerial).toInt());
            if (match == wanted.end() || found[match->second])
                continue;
            found[match->second] =
                PackageOf(match->first, [&](int column) { return texts.value(column); });
        }
    }
    for (const NumberedRows& rows : m_numbered) {
        for (qsizetype row = 0; row < rows.RowCount(); ++row) {
            const auto match = wanted.find(rows.Number(row));
            if (match == wanted.end() || found[match->second])
                continue;
            const RowTable& table = rows.TableOf(row);
            const qsizetype tableRow = rows.TableRow(row);
            // The table holds the texts after the serial.
            found[match->second] = PackageOf(
                match->first, [&](int column) { return table.Text(tableRow, column - 1); });
        }
    }

    std::vector<ListedPackage> packages;
    packages.reserve(serials.size());
    for (std::size_t i = 0; i < serials.size(); ++i) {
        // A serial asked twice is downloaded once.
        if (found[i] && wanted.at(serials[i]) == i)
            packages.push_back(std::move(*found[i]));
    }
    return packages;
}

} // namespace patchwell
