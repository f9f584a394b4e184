/*
 * Compares the user's filter values with the values a loaded catalogue offers, and words a message
 * for each one that matches nothing. ReadCatalogueFacts gathers bits, versions and a count in one
 * read of the catalogue; UnmatchedFilters and the text functions then work on those copies,
 * without the engine. Beside this stand a check that an import file holds at least one patch line,
 * and a step that adds missing packages to the tree's manifest.
 */
#include "cli/CatalogueFacts.h"

#include "catalogue/ImportLoader.h"
#include "cli/ListFilter.h"
#include "engine/FilterChoices.h"
#include "engine/PatchEngine.h"
#include "model/PackageTree.h"
#include "platform/TextCase.h"
#include "transfer/DownloadFile.h"

#include <set>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// A message lists this many values at most.
constexpr qsizetype kOfferedShown = 24;

// The filters' own rule: a value lets a row through when the row's text contains it.
bool Passes(const std::optional<QString>& value, const QString& text)
{
    // An unset value and an empty one both mean no filter. The match is case-sensitive and
    // partial: "X8" lets "X86" through, "x86" does not.
    return !value || value->isEmpty() || text.contains(*value);
}

bool MatchesAny(const QString& value, const QStringList& offered)
{
    // Follows the same containment rule as Passes. With nothing on offer the result is false, so a
    // filter on an empty catalogue counts as unmatched.
    return std::any_of(offered.begin(), offered.end(),
                       [&](const QString& text) { return text.contains(value); });
}

QString Offered(const QStringList& values)
{
    if (values.isEmpty())
        return u"it offers none"_s;
    QStringList shown = values.mid(0, kOfferedShown);
    // With 30 values, the first 24 are followed by "... (30 in all)".
    if (values.size() > kOfferedShown)
        shown.append(u"... (%1 in all)"_s.arg(values.size()));
    return u"it offers "_s + shown.join(u", "_s);
}

} // namespace

QString ImportFileProblem(const QString& path, const ScrambleKey& key)
{
    const auto read = ReadImportText(path, key, FileTrust::AsNamed);
    if (!read)
        return {};
    bool found = false;
    // Each line overwrites found, so the walk has to end at the first line that parses; the
    // callback returns false there.
    read->text.ForEachLine([&](QStringView line) {
        found = ParseImportLine(line).has_value();
        return !found;
    });
    if (found)
        return {};
    return path + u" holds no patch line: an import file has lines "
                  u"NAME=KB,BIT,VERSION,SEVERITY,BULLETIN,DESCRIPTION (see IMPORT FILES in "
                  u"patchwell-cli(1))"_s;
}

std::vector<Error> RecordUnrecordedPackages(const PatchEngine& engine, const PackageTree& tree,
                                            CatalogueKind kind)
{
    // Every kind other than third-party, imports included, has its addresses built as Windows
    // ones.
    const PackageSource source =
        kind == CatalogueKind::ThirdParty ? PackageSource::ThirdParty : PackageSource::Windows;
    // Looked for under the catalogue's lock, hashed after it.
    const auto unrecorded = engine.ReadCatalogue([&](const PatchCatalogue& catalogue) {
        // Holds strings of its own, not references to catalogue entries, because the list is used
        // after the lock is released.
        std::vector<std::pair<QString, QString>> found; // file, address
        for (const auto& [key, entry] : catalogue.m_downloadedPatches) {
            const QString file = tree.FilePath(key.file);
            if (!tree.IsRecorded(file))
                found.emplace_back(file, DownloadAddress(key.url, source));
        }
        return found;
    });
    std::vector<Error> failures;
    // A failure is kept and the loop goes on, so one unreadable package does not hold up the rest.
    for (const auto& [file, address] : unrecorded) {
        if (Error error = tree.RecordFound(file, address))
            failures.push_back(std::move(error));
    }
    return failures;
}

CatalogueFacts ReadCatalogueFacts(const PatchEngine& engine, CatalogueKind kind,
                                  const PatchFilter& filter, const QString& search)
{
    // The search's rule: the upper-cased text within one of the searched fields.
    const bool searching = search.size() >= kShortestSearch;
    // Both sides go through the same upper-casing, so case does not matter: "kb50" finds "KB5001".
    const QString needle = UpperCaseInCLocale(search);
    const auto found = [&](const PatchEntry& entry) {
        if (!searching)
            return true;
        const QString* fields[] = {&entry.osBit, &entry.osVersion, &entry.kbArticle,
                                   &entry.severity, &entry.description};
        return std::any_of(std::begin(fields), std::end(fields), [&](const QString* field) {
            return UpperCaseInCLocale(*field).contains(needle);
        });
    };
    // The third-party list has no OS bit filter: its rows pass whatever it says.
    const bool bitFilters = kind != CatalogueKind::ThirdParty;
    return engine.ReadCatalogue([&](const PatchCatalogue& catalogue) {
        std::set<QString> bits;
        std::set<QString> versions;
        // A version the catalogue names counts as offered even if no listed row carries it.
        for (const QString& name : catalogue.VersionNames())
            versions.insert(name);
        const RowTable& listed = catalogue.m_listed.Texts();
        // Through one buffer: most rows name a bit and a version already seen, and the
        // table keeps no strings to share.
        QString text;
        // A stored string shares its data with the buffer until the next resize detaches it, so
        // later rows cannot change what the set holds.
        const auto insert = [&](std::set<QString>& into, std::size_t row, RowText column) {
            text.resize(0);
            listed.AppendText(text, static_cast<qsizetype>(row), column);
            if (!into.contains(text))
                into.insert(text);
        };
        for (std::size_t row = 0; row < catalogue.m_listed.size(); ++row) {
            insert(bits, row, kOsBitText);
            insert(versions, row, kOsVersionText);
        }
        // The Windows entries grouped by OS version are read too, so what is on offer does not
        // rest on the listed rows alone.
        if (kind == CatalogueKind::Windows) {
            for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
                versions.insert(name);
                for (const PatchEntry& entry : entries)
                    bits.insert(entry.osBit);
            }
        }
        CatalogueFacts facts;
        facts.searched = searching;
        // Downloaded packages add their values as well; otherwise a filter whose packages are all
        // present would be reported as matching no row.
        for (const auto& [key, entry] : catalogue.m_downloadedPatches) {
            bits.insert(entry.osBit);
            versions.insert(entry.osVersion);
            if ((!bitFilters || Passes(filter.bit, entry.osBit)) &&
                Passes(filter.version, entry.osVersion) && found(entry))
                ++facts.presentSelected;
        }
        // Rows without a bit or version leave an empty string in the sets, which would show up as
        // a blank choice in the message.
        bits.erase(QString());
        versions.erase(QString());
        if (bitFilters)
            facts.bits = QStringList(bits.begin(), bits.end());
        facts.versions = QStringList(versions.begin(), versions.end());
        return facts;
    });
}

std::vector<UnmatchedFilter> UnmatchedFilters(const CatalogueFacts& facts, CatalogueKind kind,
                                              const ListFilter& filter)
{
    std::vector<UnmatchedFilter> unmatched;
    // Only the values FilterFromChoices leaves set are checked below. The message quotes the
    // source text instead, so the user sees what was typed.
    const PatchFilter chosen =
        FilterFromChoices(filter.bit.value_or(QString()), filter.version.value_or(QString()));
    const QString catalogue = CatalogueWord(kind);
    if (chosen.bit && kind != CatalogueKind::ThirdParty && !MatchesAny(*chosen.bit, facts.bits))
        unmatched.push_back({filter.bitSource, catalogue, Offered(facts.bits) + u" (or All)"_s});
    if (chosen.version && !MatchesAny(*chosen.version, facts.versions))
        unmatched.push_back(
            {filter.versionSource, catalogue, Offered(facts.versions) + u" (or All)"_s});
    return unmatched;
}

QString UnmatchedFilterText(const std::vector<UnmatchedFilter>& sameSource)
{
    // The caller must pass entries that share one source, since only the first one's source is
    // printed.
    if (sameSource.empty())
        return {};
    const UnmatchedFilter& first = sameSource.front();
    if (sameSource.size() == 1)
        return u"%1 matches no row of the %2 catalogue; %3"_s.arg(first.source, first.catalogue,
                                                                  first.offered);
    QStringList parts;
    for (const UnmatchedFilter& one : sameSource)
        parts.append(u"the %1 catalogue (%2)"_s.arg(one.catalogue, one.offered));
    return first.source + u" matches no row of "_s + parts.join(u" nor of "_s);
}

QStringList UnmatchedFilterLines(const CatalogueFacts& facts, CatalogueKind kind,
                                 const ListFilter& filter)
{
    QStringList lines;
    // Each filter goes in alone, so this yields the single-catalogue wording.
    for (const UnmatchedFilter& one : UnmatchedFilters(facts, kind, filter))
        lines.append(UnmatchedFilterText({one}));
    return lines;
}

} // namespace patchwell
