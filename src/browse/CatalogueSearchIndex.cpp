#include "browse/CatalogueSearchIndex.h"

#include "platform/TextCase.h"

namespace patchwell {

void CatalogueSearchIndex::Column::Append(QStringView entryText)
{
    text.append(entryText);
    ends.push_back(text.size());
}

void CatalogueSearchIndex::Column::AppendUpperCased(QStringView entryText)
{
    AppendUpperCaseInCLocale(text, entryText);
    ends.push_back(text.size());
}

void CatalogueSearchIndex::Container::Add(const PatchEntry& entry, const QString& shownVersion)
{
    entries.push_back(&entry);
    shownVersions.push_back(&shownVersion);
    bit.Append(entry.osBit);
    version.Append(shownVersion);
    searched[OsBit].AppendUpperCased(entry.osBit);
    searched[OsVersion].AppendUpperCased(shownVersion);
    searched[KbArticle].AppendUpperCased(entry.kbArticle);
    searched[Severity].AppendUpperCased(entry.severity);
    searched[Description].AppendUpperCased(entry.description);
}

CatalogueSearchIndex::CatalogueSearchIndex(const PatchCatalogue& catalogue)
{
    m_rows.entries.reserve(catalogue.m_rowsBySerial.size());
    m_rows.shownVersions.reserve(catalogue.m_rowsBySerial.size());
    for (const auto& [serial, entry] : catalogue.m_rowsBySerial)
        m_rows.Add(entry, entry.osVersion);
    for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
        for (const PatchEntry& entry : entries)
            m_osVersionsPatches.Add(entry, name);
    }
}

} // namespace patchwell
