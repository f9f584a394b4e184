#include "browse/CatalogueSearchIndex.h"

#include "platform/TextCase.h"

#include <initializer_list>

namespace patchwell {
namespace {
// Column 4 of a row: the mark of a download, no text.
const QString kNoText;
} // namespace

void CatalogueSearchIndex::Column::Append(QStringView entryText)
{
    text.append(entryText);
    // Empty texts need an end too: "64", "" and "32" give 2, 2, 4, so a hit at 2 belongs to the
    // third entry.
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
    // In the order of PatchRowTexts, the serial number aside.
    for (const QString* text : {&entry.osBit, &shownVersion, &entry.kbArticle, &kNoText,
                                &entry.severity, &entry.fileSizeText, &entry.msBulletin,
                                &entry.description, &entry.url, &entry.fileSizeBytesText})
        rowTexts.Append(*text);
}

CatalogueSearchIndex::CatalogueSearchIndex(const PatchCatalogue& catalogue)
{
    m_rows.entries.reserve(catalogue.m_rowsBySerial.size());
    m_rows.shownVersions.reserve(catalogue.m_rowsBySerial.size());
    m_rows.rowTexts.Reserve(static_cast<qsizetype>(catalogue.m_rowsBySerial.size()));
    for (const auto& [serial, entry] : catalogue.m_rowsBySerial)
        m_rows.Add(entry, entry.osVersion);
    for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
        for (const PatchEntry& entry : entries)
            m_osVersionsPatches.Add(entry, name);
    }
}

} // namespace patchwell
