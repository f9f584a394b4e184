#pragma once

#include "catalogue/PatchEntry.h"

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace patchwell {

// The eleven texts of a list row, in column order.
QStringList PatchRowTexts(int serial, const PatchEntry& entry, const QString& osVersionShown);
QStringList PatchRowTexts(int serial, const PatchEntry& entry);

// The in-memory catalogue. Keys order by UTF-16 code units (QString's operator<), and
// inserting a key that is already present keeps the element that is there.
class PatchCatalogue
{
public:
    std::map<QString, int> m_osVersionNames;
    std::map<int, PatchEntry> m_rowsBySerial;
    std::map<QString, PatchEntry> m_downloadedPatches;
    std::map<QString, std::vector<PatchEntry>> m_patchesByOsVersion;

    void AddVersionName(const QString& name);
    // Files the entry under serial and returns the row the list shows for it.
    QStringList AddListedPatch(const PatchEntry& entry, int serial);
    void RecordDownloadedPatch(const PatchEntry& entry);
    // The choices of the version filter at the end of a load: the names, then "All".
    QStringList SelectionNames() const;

    // Takes over what one load of the Windows catalogue built on its own: that load
    // started by clearing the version names (and, outside bulk mode, the OS-versions
    // patches), so those are replaced; rows and downloaded patches keep the first entry.
    void MergeWindowsLoad(PatchCatalogue&& loaded, bool bulk);

    bool operator==(const PatchCatalogue&) const = default;
};

} // namespace patchwell
