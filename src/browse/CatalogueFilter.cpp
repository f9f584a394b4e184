#include "browse/CatalogueFilter.h"

#include "platform/TextCase.h"

#include <algorithm>
#include <array>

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

// What one search pass compares with the search text: a field of the entry, or the OS
// version an OS-versions patch is filed under.
struct Pass
{
    EntryField field; // null: the name the entry is filed under
    bool bitTest;
};

// The passes of a container, in order, over one walk. Pass k runs only when passes 0 to
// k-1 found nothing, so what they list together is the entries of the first pass that
// matches any entry: the walk keeps the best pass seen so far and its entries.
template <std::size_t N> class FirstMatchingPass
{
public:
    FirstMatchingPass(const std::array<Pass, N>& passes, const Filters& filters,
                      const QString& upperSearch)
        : m_passes(passes), m_filters(filters), m_upperSearch(upperSearch)
    {}

    void Offer(const PatchEntry& entry, const QString& shownVersion, const QString& filedUnder)
    {
        const bool bitHolds = Contains(entry.osBit, m_filters.bit);
        const std::size_t last = std::min(m_best + 1, N);
        for (std::size_t k = 0; k < last; ++k) {
            const Pass& pass = m_passes[k];
            if (pass.bitTest && !bitHolds)
                continue;
            const QString& text = pass.field ? entry.*pass.field : filedUnder;
            if (!UpperCasedContains(text, m_upperSearch))
                continue;
            if (k < m_best) {
                m_best = k;
                m_matches.clear();
            }
            m_matches.push_back({&entry, &shownVersion});
            return;
        }
    }

    std::vector<Match>& Matches() { return m_matches; }

private:
    const std::array<Pass, N>& m_passes;
    const Filters& m_filters;
    const QString& m_upperSearch;
    std::size_t m_best = N;
    std::vector<Match> m_matches;
};

constexpr std::array<Pass, 5> kWindowsRowPasses = {{
    {&PatchEntry::osBit, true},
    {&PatchEntry::osVersion, true},
    {&PatchEntry::kbArticle, true},
    {&PatchEntry::severity, true},
    {&PatchEntry::description, true},
}};
constexpr std::array<Pass, 5> kOsVersionsPasses = {{
    {&PatchEntry::osBit, true},
    {nullptr, true},
    {&PatchEntry::kbArticle, true},
    {&PatchEntry::severity, true},
    {&PatchEntry::description, true},
}};
// The OS bit pass of the OS-versions patches, which runs whatever was found before it.
constexpr std::array<Pass, 1> kOsVersionsBitPass = {{{&PatchEntry::osBit, true}}};
constexpr std::array<Pass, 4> kThirdPartyPasses = {{
    {&PatchEntry::osVersion, false},
    {&PatchEntry::kbArticle, true},
    {&PatchEntry::severity, true},
    {&PatchEntry::description, true},
}};

template <typename Visit>
void ForEachNumberedRow(const PatchCatalogue& catalogue, const Filters& filters, Visit visit)
{
    for (const auto& [serial, entry] : catalogue.m_rowsBySerial) {
        if (Contains(entry.osVersion, filters.version))
            visit(entry);
    }
}

// The OS-versions patches whose name passes the version filter, with that name.
template <typename Visit>
void ForEachOsVersionsPatch(const PatchCatalogue& catalogue, const Filters& filters, Visit visit)
{
    for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
        if (!Contains(name, filters.version))
            continue;
        for (const PatchEntry& entry : entries)
            visit(entry, name);
    }
}

std::vector<Match> WindowsSearch(const PatchCatalogue& catalogue, const Filters& filters,
                                 const QString& upperSearch, bool withOsVersions)
{
    FirstMatchingPass rows(kWindowsRowPasses, filters, upperSearch);
    ForEachNumberedRow(catalogue, filters,
                       [&](const PatchEntry& entry) { rows.Offer(entry, entry.osVersion, {}); });
    std::vector<Match> matches = std::move(rows.Matches());
    if (!withOsVersions)
        return matches;
    const auto searchOsVersions = [&](const auto& passes) {
        FirstMatchingPass patches(passes, filters, upperSearch);
        ForEachOsVersionsPatch(catalogue, filters,
                               [&](const PatchEntry& entry, const QString& name) {
                                   patches.Offer(entry, name, name);
                               });
        matches.insert(matches.end(), patches.Matches().begin(), patches.Matches().end());
    };
    if (matches.empty())
        searchOsVersions(kOsVersionsPasses);
    else
        searchOsVersions(kOsVersionsBitPass);
    return matches;
}

std::vector<Match> ThirdPartySearch(const PatchCatalogue& catalogue, const Filters& filters,
                                    const QString& upperSearch)
{
    FirstMatchingPass rows(kThirdPartyPasses, filters, upperSearch);
    ForEachNumberedRow(catalogue, filters,
                       [&](const PatchEntry& entry) { rows.Offer(entry, entry.osVersion, {}); });
    return std::move(rows.Matches());
}

// The refill: every entry within the combos.
std::vector<Match> Selection(const PatchCatalogue& catalogue, const Filters& filters, bool bitTest,
                             bool withOsVersions)
{
    std::vector<Match> matches;
    ForEachNumberedRow(catalogue, filters, [&](const PatchEntry& entry) {
        if (!bitTest || Contains(entry.osBit, filters.bit))
            matches.push_back({&entry, &entry.osVersion});
    });
    if (withOsVersions) {
        ForEachOsVersionsPatch(catalogue, filters,
                               [&](const PatchEntry& entry, const QString& name) {
                                   if (Contains(entry.osBit, filters.bit))
                                       matches.push_back({&entry, &name});
                               });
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
    switch (browsed) {
    case BrowseCatalogue::Windows:
        return Rows(Selection(catalogue, filters, true, true));
    case BrowseCatalogue::Imported:
        return Rows(Selection(catalogue, filters, true, false));
    case BrowseCatalogue::ThirdParty:
        return Rows(Selection(catalogue, filters, false, false));
    case BrowseCatalogue::None:
        break;
    }
    return {};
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
