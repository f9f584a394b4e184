#include "browse/CatalogueFilter.h"

#include "platform/TextCase.h"

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// A search text this short leaves the list as it is.
constexpr qsizetype kShortestSearch = 3;

using EntryField = QString PatchEntry::*;

// An entry chosen for the list, with the OS version its row shows.
struct Match
{
    const PatchEntry* entry;
    const QString* shownVersion;
};

struct Filters
{
    QString bit;
    QString version;
};

bool Contains(const QString& text, const QString& filter)
{
    return filter.isEmpty() || text.contains(filter, Qt::CaseSensitive);
}

std::vector<QStringList> Rows(const std::vector<Match>& matches)
{
    std::vector<QStringList> rows;
    rows.reserve(matches.size());
    int serial = 0;
    for (const Match& match : matches)
        rows.push_back(PatchRowTexts(++serial, *match.entry, *match.shownVersion));
    return rows;
}

// One pass over the numbered rows: searchField null means no search test.
void SerialPass(const PatchCatalogue& catalogue, const Filters& filters, bool bitTest,
                EntryField searchField, const QString& upperSearch, std::vector<Match>& out)
{
    for (const auto& [serial, entry] : catalogue.m_rowsBySerial) {
        if (bitTest && !Contains(entry.osBit, filters.bit))
            continue;
        if (!Contains(entry.osVersion, filters.version))
            continue;
        if (searchField && !UpperCasedContains(entry.*searchField, upperSearch))
            continue;
        out.push_back({&entry, &entry.osVersion});
    }
}

// One pass over the OS-versions patches, whose OS version is the name they are filed
// under. searchField null with searchKey false means no search test; searchKey searches
// that name.
void VersionPass(const PatchCatalogue& catalogue, const Filters& filters, EntryField searchField,
                 bool searchKey, const QString& upperSearch, std::vector<Match>& out)
{
    for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
        if (!Contains(name, filters.version))
            continue;
        if (searchKey && !UpperCasedContains(name, upperSearch))
            continue;
        for (const PatchEntry& entry : entries) {
            if (!Contains(entry.osBit, filters.bit))
                continue;
            if (searchField && !UpperCasedContains(entry.*searchField, upperSearch))
                continue;
            out.push_back({&entry, &name});
        }
    }
}

std::vector<Match> WindowsSearch(const PatchCatalogue& catalogue, const Filters& filters,
                                 const QString& upperSearch, bool withOsVersions)
{
    std::vector<Match> matches;
    SerialPass(catalogue, filters, true, &PatchEntry::osBit, upperSearch, matches);
    for (EntryField field : {&PatchEntry::osVersion, &PatchEntry::kbArticle, &PatchEntry::severity,
                             &PatchEntry::description}) {
        if (!matches.empty())
            break;
        SerialPass(catalogue, filters, true, field, upperSearch, matches);
    }
    if (!withOsVersions)
        return matches;
    VersionPass(catalogue, filters, &PatchEntry::osBit, false, upperSearch, matches);
    if (matches.empty())
        VersionPass(catalogue, filters, nullptr, true, upperSearch, matches);
    for (EntryField field :
         {&PatchEntry::kbArticle, &PatchEntry::severity, &PatchEntry::description}) {
        if (!matches.empty())
            break;
        VersionPass(catalogue, filters, field, false, upperSearch, matches);
    }
    return matches;
}

std::vector<Match> ThirdPartySearch(const PatchCatalogue& catalogue, const Filters& filters,
                                    const QString& upperSearch)
{
    std::vector<Match> matches;
    SerialPass(catalogue, filters, false, &PatchEntry::osVersion, upperSearch, matches);
    for (EntryField field :
         {&PatchEntry::kbArticle, &PatchEntry::severity, &PatchEntry::description}) {
        if (!matches.empty())
            break;
        SerialPass(catalogue, filters, true, field, upperSearch, matches);
    }
    return matches;
}

} // namespace

QString ComboFilter(const QString& comboText)
{
    return comboText.compare(u"All"_s, Qt::CaseInsensitive) == 0 ? QString() : comboText;
}

std::vector<QStringList> RefillFromSelection(const PatchCatalogue& catalogue,
                                             BrowseCatalogue browsed, const QString& bitText,
                                             const QString& versionText)
{
    const Filters filters{ComboFilter(bitText), ComboFilter(versionText)};
    std::vector<Match> matches;
    switch (browsed) {
    case BrowseCatalogue::Windows:
        SerialPass(catalogue, filters, true, nullptr, {}, matches);
        VersionPass(catalogue, filters, nullptr, false, {}, matches);
        break;
    case BrowseCatalogue::Imported:
        SerialPass(catalogue, filters, true, nullptr, {}, matches);
        break;
    case BrowseCatalogue::ThirdParty:
        SerialPass(catalogue, filters, false, nullptr, {}, matches);
        break;
    case BrowseCatalogue::None:
        break;
    }
    return Rows(matches);
}

std::optional<std::vector<QStringList>> SearchRows(const PatchCatalogue& catalogue,
                                                   BrowseCatalogue browsed, const QString& bitText,
                                                   const QString& versionText,
                                                   const QString& searchText)
{
    if (browsed == BrowseCatalogue::None)
        return std::nullopt;
    if (searchText.isEmpty())
        return RefillFromSelection(catalogue, browsed, bitText, versionText);
    if (searchText.size() < kShortestSearch)
        return std::nullopt;
    const Filters filters{ComboFilter(bitText), ComboFilter(versionText)};
    const QString upperSearch = UpperCaseInCLocale(searchText);
    if (browsed == BrowseCatalogue::ThirdParty)
        return Rows(ThirdPartySearch(catalogue, filters, upperSearch));
    return Rows(
        WindowsSearch(catalogue, filters, upperSearch, browsed == BrowseCatalogue::Windows));
}

} // namespace patchwell
