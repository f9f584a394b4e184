#pragma once

#include "catalogue/PatchCatalogue.h"
#include "transfer/RowTable.h"

#include <QString>
#include <array>
#include <vector>

namespace patchwell {

// The texts that the combos and the search box test, laid out for scanning: for each
// container, one field of every entry in one buffer, in catalogue order, so that a
// keystroke scans a few long texts instead of visiting every entry of the catalogue.
// Points into the catalogue it was made from, which must stay unchanged while it is used.
class CatalogueSearchIndex
{
public:
    // The searched fields; OsVersion is the OS version a row shows (for an OS-versions
    // patch, the name it is filed under).
    enum Field { OsBit, OsVersion, KbArticle, Severity, Description, kFieldCount };
    // The texts of a row of the list after its serial number.
    static constexpr int kRowTexts = 10;

    // One field of every entry of a container, one text after another.
    struct Column
    {
        QString text;
        // Where each entry's text ends in `text`.
        std::vector<qsizetype> ends;

        void Append(QStringView entryText);
        void AppendUpperCased(QStringView entryText);
    };

    struct Container
    {
        std::vector<const PatchEntry*> entries;
        std::vector<const QString*> shownVersions;
        // As stored: what the combo texts are compared with.
        Column bit;
        Column version;
        // Upper-cased in the "C" locale: what the search text is compared with.
        std::array<Column, kFieldCount> searched;
        // What a row of the list shows after its serial number, one table row per entry:
        // lists of rows pick from it instead of copying texts.
        RowTable rowTexts{kRowTexts};

        void Add(const PatchEntry& entry, const QString& shownVersion);
    };

    explicit CatalogueSearchIndex(const PatchCatalogue& catalogue);

    // m_rowsBySerial in key order.
    Container m_rows;
    // m_patchesByOsVersion in key order, each name's patches in their order.
    Container m_osVersionsPatches;
};

} // namespace patchwell
