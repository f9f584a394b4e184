/*
 * Lays out a catalogue's texts for scanning: each field of a container becomes one long string,
 * with a list of where each entry's text ends. The constructor fills one container from the listed
 * table and another from the patches filed by OS version. Entry n has the same position in a
 * container's columns and in its row texts, so a hit in one leads to the others.
 */
#include "engine/CatalogueSearchIndex.h"

#include "platform/TextCase.h"

namespace patchwell {

void CatalogueSearchIndex::Column::Append(QStringView entryText)
{
    text.append(entryText);
    // Texts follow each other without a separator: "ab", "" and "c" give the ends 2, 2 and 3. An
    // entry starts at the end before it, the first at 0.
    ends.push_back(text.size());
}

void CatalogueSearchIndex::Column::AppendUpperCased(QStringView entryText)
{
    AppendUpperCaseInCLocale(text, entryText);
    ends.push_back(text.size());
}

void CatalogueSearchIndex::Container::Add(QStringView osBit, QStringView shownVersion,
                                          QStringView kbArticle, QStringView severity,
                                          QStringView description)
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
    // Through a buffer a field: the table keeps no strings to share.
    std::array<QString, kFieldCount> buffers;
    const auto text = [&](qsizetype row, RowText column, Field field) {
        QString& buffer = buffers[field];
        // AppendText adds to the buffer, so the previous row's text must go first.
        buffer.resize(0);
        listed.AppendText(buffer, row, column);
        return QStringView(buffer);
    };
    for (qsizetype row = 0; row < listed.RowCount(); ++row)
        m_rows.Add(text(row, kOsBitText, OsBit), text(row, kOsVersionText, OsVersion),
                   text(row, kKbArticleText, KbArticle), text(row, kSeverityText, Severity),
                   text(row, kDescriptionText, Description));
    for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
        for (const PatchEntry& entry : entries) {
            m_osVersionsPatches.Add(entry.osBit, name, entry.kbArticle, entry.severity,
                                    entry.description);
            // Must follow each Add in the same loop, or table rows and column entries drift apart.
            AppendRowTexts(m_osVersionsPatches.rowTexts, entry, name);
        }
    }
}

} // namespace patchwell
