#pragma once

#include "catalogue/PatchEntry.h"
#include "catalogue/RowTable.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace patchwell {

// The texts of a list row after its serial number, in column order.
enum RowText {
    kOsBitText,
    kOsVersionText,
    kKbArticleText,
    kMarkText, // the mark of a download: no text
    kSeverityText,
    kSizeText,
    kBulletinText,
    kDescriptionText,
    kUrlText,
    kSizeBytesText,
    kRowTextCount
};

// Adds the row texts of an entry, showing osVersionShown as its OS version, to table.
void AppendRowTexts(RowTable& table, const PatchEntry& entry, const QString& osVersionShown);

// The eleven texts of a list row, in column order.
QStringList PatchRowTexts(int serial, const PatchEntry& entry, const QString& osVersionShown);
QStringList PatchRowTexts(int serial, const PatchEntry& entry);

// The patches of the list by serial, in serial order. Each is kept as the texts its row
// shows, which the rows handed to the list share, and its size: one record per patch.
class ListedPatches
{
public:
    std::size_t size() const { return m_serials.size(); }
    bool empty() const { return m_serials.empty(); }
    void clear();

    // Files the entry under serial; a serial already present keeps its entry (false).
    bool Add(int serial, const PatchEntry& entry);
    // Adds the patches of other whose serials this one lacks.
    void Merge(ListedPatches&& other);

    int Serial(std::size_t index) const { return m_serials[index]; }
    PatchEntry Entry(std::size_t index) const;
    std::optional<PatchEntry> Find(int serial) const;
    // Row index of Texts() holds the row texts of patch index.
    const RowTable& Texts() const { return m_texts; }

    bool operator==(const ListedPatches& other) const;

private:
    // Puts the patches back in serial order, dropping later ones of a serial.
    void Rebuild(std::vector<std::pair<int, PatchEntry>> entries);

    RowTable m_texts{kRowTextCount};
    std::vector<int> m_serials;
    std::vector<std::int64_t> m_sizes;
};

// A package the tree holds: its URL, then its file in the tree. Two folders that hold
// one URL's package are two packages.
struct DownloadedKey
{
    QString url;
    QString file;

    bool operator==(const DownloadedKey&) const = default;
    friend bool operator<(const DownloadedKey& left, const DownloadedKey& right)
    {
        return left.url != right.url ? left.url < right.url : left.file < right.file;
    }
};

// The in-memory catalogue. Keys order by UTF-16 code units (QString's operator<), and
// inserting a key that is already present keeps the element that is there.
class PatchCatalogue
{
public:
    std::map<QString, int> m_osVersionNames;
    ListedPatches m_listed;
    // In URL order, as the downloaded listing shows them.
    std::map<DownloadedKey, PatchEntry> m_downloadedPatches;
    std::map<QString, std::vector<PatchEntry>> m_patchesByOsVersion;

    void AddVersionName(const QString& name);
    // file: where the tree holds the package.
    void RecordDownloadedPatch(const PatchEntry& entry, const QString& file);
    // The values of the version filter at the end of a load, in key order.
    QStringList VersionNames() const;

    // Whether a load handed over brings the OS-versions patches ("Load From DB" does) or
    // leaves those held alone.
    enum class OsVersionsPatches { Replaced, Kept };
    // Takes over what one load built on its own: that load started by clearing the
    // version names (and, when it brings them, the OS-versions patches), so those are
    // replaced; rows and downloaded patches keep the first entry.
    void MergeWindowsLoad(PatchCatalogue&& loaded, OsVersionsPatches patches);

    bool operator==(const PatchCatalogue&) const = default;
};

} // namespace patchwell
