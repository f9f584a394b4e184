#pragma once

#include "catalogue/PatchCatalogue.h"
#include "catalogue/RowTable.h"

#include <QString>
#include <array>
#include <vector>

namespace patchwell {

// The texts that the combos and the search box test, laid out for scanning: for each
// container, one field of every entry in one buffer, in catalogue order, so that a
// keystroke scans a few long texts instead of visiting every entry of the catalogue.
class CatalogueSearchIndex
{
public:
    // The searched fields; OsVersion is the OS version a row shows (for an OS-versions
    // patch, the name it is filed under).
    enum Field { OsBit, OsVersion, KbArticle, Severity, Description, kFieldCount };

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
        std::size_t entryCount = 0;
        // As stored: what the combo texts are compared with.
        Column bit;
        Column version;
        // Upper-cased in the "C" locale: what the search text is compared with.
        std::array<Column, kFieldCount> searched;
        // What a row of the list shows after its serial number, one table row per entry:
        // lists of rows pick from it instead of copying texts.
        RowTable rowTexts{kRowTextCount};

        // The searched texts of the next entry; its row texts are added apart.
        void Add(QStringView osBit, QStringView shownVersion, QStringView kbArticle,
                 QStringView severity, QStringView description);
    };

    explicit CatalogueSearchIndex(const PatchCatalogue& catalogue);

    // The listed patches in serial order; the rows share the catalogue's texts.
    Container m_rows;
    // m_patchesByOsVersion in key order, each name's patches in their order.
    Container m_osVersionsPatches;
};

} // namespace patchwell
