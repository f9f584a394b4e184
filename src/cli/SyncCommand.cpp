/*
 * Carries out a whole unattended sync: fetch the databases, download what the chosen catalogues
 * list and the tree lacks, prune and sign if asked, audit the tree, then write the history line
 * and print the result. A catalogue is worked through with a PatchEngine of its own, while one
 * CliObserver, one RunLog and the running totals span them all. Order matters after the downloads:
 * pruning changes the tree, so signing and the audit follow it, and the history line waits for the
 * audit because its ok depends on it.
 */
#include "cli/SyncCommand.h"

#include "model/PackageTree.h"

#include "cli/CatalogueFacts.h"
#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/DownloadCommands.h"
#include "cli/KbArticles.h"
#include "cli/ListFilter.h"
#include "cli/PruneCommand.h"
#include "cli/TreeSignature.h"
#include "cli/VerifyCommand.h"
#include "engine/BulkListing.h"
#include "engine/EngineTexts.h"
#include "engine/FilterChoices.h"
#include "engine/PatchEngine.h"
#include "engine/RunLog.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/TransferStop.h"
#include "transfer/TreeAudit.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace patchwell {

// Usage errors return before anything is fetched or logged. After that a failed step clears ok and
// the run mostly goes on, so one bad catalogue does not keep the next from being downloaded.
// SignTreeIfAsked stands to the left of its && for the same reason: it is called even when ok is
// already false. A stop request is the exception and returns at once, with neither history line
// nor summary.
int SyncCommand(const Settings& given, const QStringList& arguments)
{
    QStringList rest = arguments;
    ListFilter filter;
    // Has to come before the loop below, which knows none of the filter options and would refuse
    // them as unexpected arguments.
    if (const QString error = TakeListFilter(rest, filter); !error.isEmpty())
        return UsageError("sync", error);
    std::vector<CatalogueKind> modes;
    bool spaceCheck = true;
    bool json = false;
    bool prune = false;
    std::optional<QStringList> articles; // --kb-from: only these articles' rows
    // Gathered over all catalogues that load and compared only after the loop, so an article that
    // just one of them lists does not count as missing.
    QSet<QString> listedArticles;
    PruneOptions pruneOptions;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString& word = rest[i];
        CatalogueKind mode = CatalogueKind::Windows;
        if (word == u"--kb-from"_s || word.startsWith(u"--kb-from="_s)) {
            // Takes both spellings. section() keeps everything after the first "=", so
            // "--kb-from=a=b.txt" reads the file "a=b.txt"; with the option as the last word, the
            // path stays empty and is refused below.
            const QString path = word.contains(u'=')   ? word.section(u'=', 1)
                                 : i + 1 < rest.size() ? rest[++i]
                                                       : QString();
            if (path.isEmpty() || articles)
                return UsageError("sync", u"--kb-from needs a file, once"_s);
            QString error;
            articles = ReadKbArticles(path, error);
            if (!articles)
                return UsageError("sync", error);
            // Refused here, because an empty list would select no rows at all instead of lifting
            // the restriction.
            if (articles->isEmpty())
                return UsageError("sync", path + u" names no KB article (KB and digits)"_s);
        } else if (word == u"--prune"_s) {
            prune = true;
        } else if (const auto taken = TakePruneOption(rest, i, pruneOptions)) {
            if (!taken->isEmpty())
                return UsageError("sync", *taken);
        } else if (word == u"--no-space-check"_s) {
            spaceCheck = false;
        } else if (word == u"--json"_s) {
            json = true;
        } else if (ParseCatalogueMode(word, mode) && mode != CatalogueKind::Imported) {
            // A catalogue named twice is synced once; the order of first mention is kept.
            if (std::find(modes.begin(), modes.end(), mode) == modes.end())
                modes.push_back(mode);
        } else {
            return UsageError("sync", u"unexpected argument "_s + word);
        }
    }
    // What the command line leaves open, the settings say (a timer's job is configured
    // there), then the defaults.
    Settings settings = given;
    // Fills a filter value only when the command line gave none and the settings have one. The
    // source is replaced along with it, so that a later message about an unmatched value can say
    // where the value was set.
    const auto fromSettings = [&](std::optional<QString>& value, QString& source,
                                  const std::optional<QString>& set, const QString& name) {
        if (value || !set)
            return;
        value = set;
        source = settings.Described(name, *set);
    };
    fromSettings(filter.bit, filter.bitSource, settings.syncBit, u"bit"_s);
    fromSettings(filter.version, filter.versionSource, settings.syncOsVersion, u"os-version"_s);
    fromSettings(filter.search, filter.searchSource, settings.syncSearch, u"search"_s);
    // Catalogues named on the command line replace the configured list as a whole; the two are not
    // merged.
    if (modes.empty()) {
        for (const QString& word : settings.syncCatalogues) {
            CatalogueKind mode = CatalogueKind::Windows;
            if (ParseCatalogueMode(word, mode))
                modes.push_back(mode);
        }
    }
    // Tested after the loop, not inside it, since --prune may follow its own options, as in
    // "--force --prune".
    if ((pruneOptions.force || pruneOptions.remove ||
         pruneOptions.maxShare != kDefaultMaxPruneShare) &&
        !prune)
        return UsageError("sync", u"--max-share, --force and --delete go with --prune"_s);
    // Copied before the default is filled in: PruneOptions reads an empty list as both catalogues,
    // so the prune covers the same ones either way.
    pruneOptions.modes = modes;
    if (modes.empty())
        modes = {CatalogueKind::Windows, CatalogueKind::ThirdParty};
    // One transient failure must not fail the month.
    if (!settings.retriesGiven)
        settings.retries = kSyncDefaultRetries;

    // The log takes its start time when it is made, so it stands ahead of the fetch to count that
    // too.
    RunLog log(u"sync"_s);
    {
        QStringList names;
        for (CatalogueKind mode : modes)
            names << CatalogueWord(mode);
        log.SetCatalogues(names);
    }
    CliObserver observer(u"sync"_s);
    observer.SetJson(json);
    observer.SetServerHint(ServerSettingHint(settings));
    // From the fetch on, ok can only go from true to false; no later step sets it back.
    bool ok = true;
    {
        const DownloadContext context(observer, TransferOptions::FromSettings(settings));
        ok = RunStartupFetch(settings, context) == 0;
    }
    // Kept apart from ok, which the loop goes on changing: DatabasesPresent needs to know about
    // the fetch alone, not about an earlier catalogue's trouble.
    const bool fetched = ok;
    // A filter may fit one catalogue only (an OS version is no application); it is a
    // mistake when it fits none of those named.
    std::vector<UnmatchedFilter> unmatchedFilters;
    // Counts catalogues, not values. A catalogue where two filters match nothing adds two entries
    // to unmatchedFilters but only one here, and this is the number compared with modes.size().
    std::size_t unmatchedCatalogues = 0;
    int downloaded = 0;
    // Packages whole in the tree already that the filters select.
    int present = 0;
    int repaired = 0; // damaged copies fetched again
    if (!ok)
        log.AddFailure(u"fetch"_s, u"the databases could not all be fetched"_s);
    int failed = 0;
    std::int64_t bytes = 0;
    for (CatalogueKind mode : modes) {
        if (ProcessTransferStop().stop_requested())
            return kExitFailure;
        // After a failed fetch, "run fetch" would only repeat it.
        if (!DatabasesPresent(settings, u"sync"_s, mode, fetched)) {
            ok = false;
            continue;
        }
        PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
        // Shuts the engine down on every way out of the iteration, continue included. It is
        // declared after engine and so destroyed before it, which keeps the reference valid.
        struct ShutDownAtEnd
        {
            PatchEngine& engine;
            ~ShutDownAtEnd() { engine.ShutDown(false); }
        } shutDown{engine};
        engine.SetPrepareSearchIndex(!filter.IsEmpty());
        if (!LoadCatalogueMode(engine, observer, mode, {})) {
            ok = false;
            log.AddFailure(CatalogueWord(mode), u"the catalogue did not load"_s);
            continue;
        }
        // Collected before the filters are applied, so an article whose rows they hide is not
        // reported as unlisted.
        if (articles)
            listedArticles.unite(CatalogueArticles(engine, observer));
        ApplyListFilter(engine, observer, mode, filter);
        const PatchFilter chosen =
            FilterFromChoices(filter.bit.value_or(QString()), filter.version.value_or(QString()));
        const CatalogueFacts facts =
            ReadCatalogueFacts(engine, mode, chosen, filter.search.value_or(QString()));
        // A misspelt filter in a timer's settings would otherwise succeed every month.
        if (const auto unmatched = UnmatchedFilters(facts, mode, filter); !unmatched.empty()) {
            // Only noted here; whether it is an error or a warning depends on the other catalogues
            // and is settled after the loop.
            unmatchedFilters.insert(unmatchedFilters.end(), unmatched.begin(), unmatched.end());
            ++unmatchedCatalogues;
            continue;
        }
        // An error from this step costs the run its success but does not hold back the downloads
        // that follow.
        for (const Error& unrecorded :
             RecordUnrecordedPackages(engine, PackageTree(settings.programFolder), mode)) {
            observer.PrintLine(u"patchwell-cli: sync: "_s + unrecorded.Reason());
            log.AddFailure(CatalogueWord(mode), unrecorded.Reason());
            ok = false;
        }
        // What the listing shows is what the tree does not hold whole yet.
        const std::vector<PatchId> ids =
            articles ? RowsOfArticles(observer, *articles) : observer.ListedIds();
        if (ids.empty()) {
            // No rows to download can mean two things. With presentSelected at 12 the selection is
            // already in the tree, and 12 is added to present. With 0 and a filter or search in
            // force, the selection itself is empty, which fails the run. An empty listing without
            // a filter is no failure.
            if (facts.presentSelected == 0 && (chosen.bit || chosen.version || facts.searched)) {
                observer.PrintLine(u"patchwell-cli: sync: "_s +
                                   SelectsNothingText(filter, CatalogueWord(mode), facts.searched));
                ok = false;
            } else if (!Quiet() && !json) {
                observer.PrintLine(CatalogueWord(mode) + u": "_s +
                                   NothingToDownloadText(facts.presentSelected));
            }
            present += facts.presentSelected;
            continue;
        }
        const RunResult run =
            RunDownloads(engine, observer, settings, u"sync"_s, ids, spaceCheck, json);
        // A run that never started counts as a failure, just like one that left a package out of
        // place.
        ok = ok && run.started && run.allInPlace;
        log.AddRun(run);
        downloaded += static_cast<int>(run.added.size());
        repaired += static_cast<int>(run.repaired.size());
        // Adds what the tree held before the run to what the run itself reports as present: 40 and
        // 2 make 42.
        present += facts.presentSelected + run.present;
        failed += run.failed;
        bytes += run.bytes;
    }
    // The check at the top of the loop cannot see a stop that arrives during the last catalogue;
    // without this one the run would go on to prune and sign.
    if (ProcessTransferStop().stop_requested())
        return kExitFailure;
    // With two catalogues and an OS version that only one of them knows, the count is 1 and a
    // warning is enough; at 2 the run fails. A catalogue that did not load is not counted, but it
    // has cleared ok already.
    if (unmatchedCatalogues == modes.size()) {
        // One line a value, however many catalogues it fits none of.
        QStringList sources;
        for (const UnmatchedFilter& one : unmatchedFilters) {
            if (!sources.contains(one.source))
                sources.append(one.source);
        }
        for (const QString& source : sources) {
            std::vector<UnmatchedFilter> same;
            std::copy_if(unmatchedFilters.begin(), unmatchedFilters.end(), std::back_inserter(same),
                         [&](const UnmatchedFilter& one) { return one.source == source; });
            observer.PrintLine(u"patchwell-cli: sync: "_s + UnmatchedFilterText(same));
        }
        ok = false;
    } else if (!Quiet()) {
        for (const UnmatchedFilter& one : unmatchedFilters)
            observer.PrintLine(u"patchwell-cli: sync: warning: "_s + UnmatchedFilterText({one}) +
                               u"; that catalogue is left out"_s);
    }

    if (articles) {
        // An unlisted article clears ok and so also keeps the prune below from running.
        const QStringList unlisted = ArticlesNotListed(*articles, listedArticles);
        if (!unlisted.isEmpty()) {
            PrintProblem(u"sync"_s, u"no catalogue lists "_s + unlisted.join(u", "_s));
            for (const QString& article : unlisted)
                log.AddFailure(article, u"no catalogue lists it"_s);
            ok = false;
        }
    }

    // Only a sync that went well says what the catalogues list now.
    int pruned = 0;
    QJsonObject pruneJson;
    if (prune && ok) {
        const PruneResult result = RunPrune(settings, pruneOptions, u"sync"_s);
        ok = result.ok;
        pruned = result.pruned;
        pruneJson = result.json;
        // Logs only as many paths as were really taken out, counted from the front: with 5 paths
        // and pruned at 0, the history names none.
        log.SetPruned(result.paths.mid(0, result.pruned), result.bytes, result.trash);
        if (!result.ok)
            log.AddFailure(u"prune"_s, u"nothing was pruned (see its message)"_s);
        if (!json && !Quiet() && result.ok)
            observer.PrintLine(u"patchwell-cli: sync: prune: %1 pruned, %2%3"_s.arg(pruned).arg(
                ByteText(result.bytes),
                result.trash.isEmpty() ? QString() : u", moved to "_s + result.trash));
    } else if (prune && !Quiet() && !json) {
        PrintProblem(u"sync"_s, u"prune: the sync did not succeed: nothing is pruned"_s);
    }

    // A key given to a tree whose runs had nothing new signs it all the same.
    ok = SignTreeIfAsked(settings, u"sync"_s) && ok;

    const TreeAuditReport report = AuditPackageTree(settings);
    // A tree that is not there yet, because nothing was ever new, is no failure.
    const bool whole = report.Whole() || (!report.treeFound && downloaded == 0 && failed == 0);
    // When there is no tree, 0 downloaded and 0 failed still pass, while a single failed download
    // does not.
    ok = ok && whole;
    for (const Finding& finding : report.findings) {
        if (finding.kind != FindingKind::Good)
            log.AddFailure(finding.path, u"verify: "_s + FindingWord(finding.kind));
    }
    // Comes after the last step that can change ok, so the history holds the final outcome. A
    // write that fails is reported but leaves ok and the exit code alone.
    if (const Error problem = log.Write(settings, ok))
        PrintProblem(log.Command(), problem.Reason());
    // The byte total is that of the downloads; the bytes a prune took out appear only in its own
    // message and JSON.
    const auto TotalsText = [&] {
        return u"downloaded %1, present %2, repaired %3, pruned %4, failed %5, %6"_s.arg(downloaded)
            .arg(present)
            .arg(repaired)
            .arg(pruned)
            .arg(failed)
            .arg(ByteText(bytes));
    };
    if (json) {
        // The cast picks one QJsonValue constructor: where std::int64_t is long, the bare value
        // would be ambiguous between several.
        QJsonObject summary{{u"event"_s, u"syncEnded"_s},
                            {u"ok"_s, ok},
                            {u"downloaded"_s, downloaded},
                            {u"present"_s, present},
                            {u"repaired"_s, repaired},
                            {u"pruned"_s, pruned},
                            {u"failed"_s, failed},
                            {u"bytes"_s, static_cast<qint64>(bytes)},
                            {u"verify"_s, AuditAsJson(report)}};
        // The key is left out when there is no prune result, so readers must not count on it.
        if (!pruneJson.isEmpty())
            summary.insert(u"prune"_s, pruneJson);
        // Compact form keeps the summary on a single line, like the event lines it follows.
        PrintOut(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) + u'\n');
    } else {
        // Damage to the tree is printed even under Quiet(), the closing totals are not. A run that
        // failed while its tree is whole prints neither line.
        if (report.treeFound && !report.Whole())
            observer.PrintLine(u"patchwell-cli: sync: verify: "_s + AuditSummaryText(report));
        else if (ok && !Quiet())
            observer.PrintLine(u"sync done: "_s + TotalsText() + u"; "_s +
                               (report.treeFound ? u"verify: "_s + AuditSummaryText(report)
                                                 : u"no package tree yet"_s));
        if (!report.Whole() && report.treeFound) {
            for (const Finding& finding : report.findings) {
                if (finding.kind != FindingKind::Good)
                    PrintProblem(
                        u"sync"_s,
                        u"verify: "_s + FindingWord(finding.kind) + u' ' + finding.path +
                            (finding.detail.isEmpty() ? QString() : u": "_s + finding.detail));
            }
        }
    }
    return ok ? kExitOk : kExitFailure;
}

} // namespace patchwell
