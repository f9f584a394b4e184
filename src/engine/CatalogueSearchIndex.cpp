#include "engine/CatalogueSearchIndex.h"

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

void CatalogueSearchIndex::Container::Add(const QString& osBit, const QString& shownVersion,
                                          const QString& kbArticle, const QString& severity,
                                          const QString& description)
{
    ++entryCount;
    bit.Append(osBit);
    version.Append(shownVersion);
    searched[OsBit].AppendUpperCased(osBit);
    searched[OsVersion].AppendUpperCased(shownVersion);
    searched[KbArticle].AppendUpperCased(kbArticle);
    searched[Severity].AppendUpperCased(severity);
    searched[Description].AppendUpperCased(description);
}

CatalogueSearchIndex::CatalogueSearchIndex(const PatchCatalogue& catalogue)
{
    const RowTable& listed = catalogue.m_listed.Texts();
    m_rows.rowTexts = listed;
    for (qsizetype row = 0; row < listed.RowCount(); ++row)
        m_rows.Add(listed.Text(row, kOsBitText), listed.Text(row, kOsVersionText),
                   listed.Text(row, kKbArticleText), listed.Text(row, kSeverityText),
                   listed.Text(row, kDescriptionText));
    for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
        for (const PatchEntry& entry : entries) {
            m_osVersionsPatches.Add(entry.osBit, name, entry.kbArticle, entry.severity,
                                    entry.description);
            AppendRowTexts(m_osVersionsPatches.rowTexts, entry, name);
        }
    }
}

} // namespace patchwell
