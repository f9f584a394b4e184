#include "engine/CatalogueFilter.h"

#include "engine/CatalogueSearchIndex.h"
#include "platform/TextCase.h"

#include <QStringMatcher>

#include <algorithm>
#include <array>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

using Container = CatalogueSearchIndex::Container;
using Column = CatalogueSearchIndex::Column;
using Field = CatalogueSearchIndex::Field;

// The entries of a container chosen for the list, in catalogue order.
struct Chosen
{
    const Container* container;
    std::vector<std::size_t> entries;
};

// Calls visit(i), in increasing order and once each, for every entry i whose text in the
// column contains needle (which is not empty).
template <typename Visit>
void ForEachContaining(const Column& column, const QString& needle, Visit visit)
{
    // One matcher for the whole column: it works out its skip table once.
    const QStringMatcher matcher(needle, Qt::CaseSensitive);
    const QStringView text(column.text);
    auto entryEnd = column.ends.begin();
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = matcher.indexIn(text, from);
        if (at < 0)
            return;
        // The entry the occurrence starts in; one that runs into the next entry's text is
        // no occurrence, and no later one that starts in the same entry can be either.
        entryEnd = std::upper_bound(entryEnd, column.ends.end(), at);
        if (at + needle.size() <= *entryEnd)
            visit(static_cast<std::size_t>(entryEnd - column.ends.begin()));
        from = *entryEnd;
    }
}

// Which entries of a container the two combo texts let through.
class ComboTests
{
public:
    ComboTests(const Container& container, const QString& bit, const QString& version)
        : m_anyBit(bit.isEmpty()), m_anyVersion(version.isEmpty())
    {
        if (!m_anyBit)
            m_bit = Passing(container.bit, bit);
        if (!m_anyVersion)
            m_version = Passing(container.version, version);
    }

    bool Bit(std::size_t entry) const { return m_anyBit || m_bit[entry]; }
    bool Version(std::size_t entry) const { return m_anyVersion || m_version[entry]; }

private:
    static std::vector<std::uint8_t> Passing(const Column& column, const QString& filter)
    {
        std::vector<std::uint8_t> passing(column.ends.size(), 0);
        ForEachContaining(column, filter, [&](std::size_t entry) { passing[entry] = 1; });
        return passing;
    }

    bool m_anyBit;
    bool m_anyVersion;
    std::vector<std::uint8_t> m_bit;
    std::vector<std::uint8_t> m_version;
};

// What one search pass compares with the search text.
struct Pass
{
    Field field;
    bool bitTest;
};

constexpr std::array<Pass, 5> kWindowsRowPasses = {{
    {Field::OsBit, true},
    {Field::OsVersion, true},
    {Field::KbArticle, true},
    {Field::Severity, true},
    {Field::Description, true},
}};
// The OS version of an OS-versions patch is the name it is filed under.
constexpr std::array<Pass, 5> kOsVersionsPasses = kWindowsRowPasses;
constexpr std::array<Pass, 4> kThirdPartyPasses = {{
    {Field::OsVersion, false},
    {Field::KbArticle, true},
    {Field::Severity, true},
    {Field::Description, true},
}};

// Pass k runs only when passes 0 to k-1 found nothing: what they list together is the
// entries of the first pass that finds any.
template <std::size_t N>
Chosen FirstMatchingPass(const Container& container, const ComboTests& tests,
                         const std::array<Pass, N>& passes, const QString& upperSearch,
                         std::size_t passCount = N)
{
    Chosen chosen{&container, {}};
    for (std::size_t k = 0; k < passCount && chosen.entries.empty(); ++k) {
        const Pass& pass = passes[k];
        ForEachContaining(container.searched[pass.field], upperSearch, [&](std::size_t entry) {
            if (tests.Version(entry) && (!pass.bitTest || tests.Bit(entry)))
                chosen.entries.push_back(entry);
        });
    }
    return chosen;
}

Chosen WithinCombos(const Container& container, const ComboTests& tests, bool bitTest)
{
    Chosen chosen{&container, {}};
    for (std::size_t entry = 0; entry < container.entryCount; ++entry) {
        if (tests.Version(entry) && (!bitTest || tests.Bit(entry)))
            chosen.entries.push_back(entry);
    }
    return chosen;
}

// The chosen entries as rows, numbered from 1 across the containers; the packages of
// the OS-versions container are placed by that container's rule, the others by the
// browsed catalogue's.
NumberedRows Rows(const CatalogueSearchIndex& index, CatalogueKind browsed,
                  const std::vector<Chosen>& chosen)
{
    std::size_t count = 0;
    for (const Chosen& part : chosen)
        count += part.entries.size();
    NumberedRows rows;
    rows.Reserve(static_cast<qsizetype>(count));
    for (const Chosen& part : chosen) {
        const PackageSource source =
            part.container == &index.m_osVersionsPatches ? PackageSource::OsVersions
            : browsed == CatalogueKind::ThirdParty       ? PackageSource::ThirdParty
                                                         : PackageSource::Windows;
        rows.PickFrom(part.container->rowTexts, source);
        for (std::size_t entry : part.entries)
            rows.Pick(static_cast<qsizetype>(entry));
    }
    return rows;
}

} // namespace

NumberedRows SelectionNumberedRows(const CatalogueSearchIndex& index, CatalogueKind browsed,
                                   const PatchFilter& filter)
{
    const QString bit = filter.bit.value_or(QString());
    const QString version = filter.version.value_or(QString());
    const ComboTests rowTests(index.m_rows, bit, version);
    switch (browsed) {
    case CatalogueKind::Windows: {
        const ComboTests patchTests(index.m_osVersionsPatches, bit, version);
        return Rows(index, browsed,
                    {WithinCombos(index.m_rows, rowTests, true),
                     WithinCombos(index.m_osVersionsPatches, patchTests, true)});
    }
    case CatalogueKind::Imported:
        return Rows(index, browsed, {WithinCombos(index.m_rows, rowTests, true)});
    case CatalogueKind::ThirdParty:
        return Rows(index, browsed, {WithinCombos(index.m_rows, rowTests, false)});
    case CatalogueKind::Downloaded:
        break;
    }
    return NumberedRows();
}

std::optional<NumberedRows> SearchNumberedRows(const CatalogueSearchIndex& index,
                                               CatalogueKind browsed, const PatchFilter& filter,
                                               const QString& searchText)
{
    if (browsed == CatalogueKind::Downloaded)
        return std::nullopt;
    if (searchText.isEmpty())
        return SelectionNumberedRows(index, browsed, filter);
    if (searchText.size() < kShortestSearch)
        return std::nullopt;
    const QString bit = filter.bit.value_or(QString());
    const QString version = filter.version.value_or(QString());
    const QString upperSearch = UpperCaseInCLocale(searchText);
    const ComboTests rowTests(index.m_rows, bit, version);
    if (browsed == CatalogueKind::ThirdParty)
        return Rows(index, browsed,
                    {FirstMatchingPass(index.m_rows, rowTests, kThirdPartyPasses, upperSearch)});

    std::vector<Chosen> chosen{
        FirstMatchingPass(index.m_rows, rowTests, kWindowsRowPasses, upperSearch)};
    if (browsed == CatalogueKind::Windows) {
        const ComboTests patchTests(index.m_osVersionsPatches, bit, version);
        // The OS bit pass of these patches runs whatever was found before it; the others
        // only while nothing at all has been found.
        const std::size_t passes = chosen.front().entries.empty() ? kOsVersionsPasses.size() : 1;
        chosen.push_back(FirstMatchingPass(index.m_osVersionsPatches, patchTests, kOsVersionsPasses,
                                           upperSearch, passes));
    }
    return Rows(index, browsed, chosen);
}

std::vector<QStringList> RefillFromSelection(const CatalogueSearchIndex& index,
                                             CatalogueKind browsed, const PatchFilter& filter)
{
    return SelectionNumberedRows(index, browsed, filter).ToLists();
}

std::optional<std::vector<QStringList>> SearchRows(const CatalogueSearchIndex& index,
                                                   CatalogueKind browsed, const PatchFilter& filter,
                                                   const QString& searchText)
{
    const std::optional<NumberedRows> rows = SearchNumberedRows(index, browsed, filter, searchText);
    if (!rows)
        return std::nullopt;
    return rows->ToLists();
}

std::vector<QStringList> RefillFromSelection(const PatchCatalogue& catalogue, CatalogueKind browsed,
                                             const PatchFilter& filter)
{
    return RefillFromSelection(CatalogueSearchIndex(catalogue), browsed, filter);
}

std::optional<std::vector<QStringList>> SearchRows(const PatchCatalogue& catalogue,
                                                   CatalogueKind browsed, const PatchFilter& filter,
                                                   const QString& searchText)
{
    return SearchRows(CatalogueSearchIndex(catalogue), browsed, filter, searchText);
}

} // namespace patchwell
