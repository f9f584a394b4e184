#include "cli/SyncCommand.h"

#include "cli/CatalogueFacts.h"
#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/DownloadCommands.h"
#include "cli/ListFilter.h"
#include "cli/VerifyCommand.h"
#include "engine/FilterChoices.h"
#include "engine/PatchEngine.h"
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

int SyncCommand(const Settings& given, const QStringList& arguments)
{
    QStringList rest = arguments;
    ListFilter filter;
    if (const QString error = TakeListFilter(rest, filter); !error.isEmpty())
        return UsageError("sync", error);
    std::vector<CatalogueKind> modes;
    bool spaceCheck = true;
    bool json = false;
    for (const QString& word : rest) {
        CatalogueKind mode = CatalogueKind::Windows;
        if (word == u"--no-space-check"_s) {
            spaceCheck = false;
        } else if (word == u"--json"_s) {
            json = true;
        } else if (ParseCatalogueMode(word, mode) && mode != CatalogueKind::Imported) {
            if (std::find(modes.begin(), modes.end(), mode) == modes.end())
                modes.push_back(mode);
        } else {
            return UsageError("sync", u"unexpected argument "_s + word);
        }
    }
    // What the command line leaves open, the settings say (a timer's job is configured
    // there), then the defaults.
    Settings settings = given;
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
    if (modes.empty()) {
        for (const QString& word : settings.syncCatalogues) {
            CatalogueKind mode = CatalogueKind::Windows;
            if (ParseCatalogueMode(word, mode))
                modes.push_back(mode);
        }
    }
    if (modes.empty())
        modes = {CatalogueKind::Windows, CatalogueKind::ThirdParty};
    // One transient failure must not fail the month.
    if (!settings.retriesGiven)
        settings.retries = kSyncDefaultRetries;

    CliObserver observer(u"sync"_s);
    observer.SetJson(json);
    observer.SetServerHint(ServerSettingHint(settings));
    bool ok = true;
    {
        const DownloadContext context(observer, TransferOptions::FromSettings(settings));
        ok = RunStartupFetch(settings, context) == 0;
    }
    const bool fetched = ok;
    // A filter may fit one catalogue only (an OS version is no application); it is a
    // mistake when it fits none of those named.
    std::vector<UnmatchedFilter> unmatchedFilters;
    std::size_t unmatchedCatalogues = 0;
    int downloaded = 0;
    // Packages whole in the tree already that the filters select.
    int present = 0;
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
        struct ShutDownAtEnd
        {
            PatchEngine& engine;
            ~ShutDownAtEnd() { engine.ShutDown(false); }
        } shutDown{engine};
        engine.SetPrepareSearchIndex(!filter.IsEmpty());
        if (!LoadCatalogueMode(engine, observer, mode, {})) {
            ok = false;
            continue;
        }
        ApplyListFilter(engine, observer, mode, filter);
        const PatchFilter chosen =
            FilterFromChoices(filter.bit.value_or(QString()), filter.version.value_or(QString()));
        const CatalogueFacts facts =
            ReadCatalogueFacts(engine, mode, chosen, filter.search.value_or(QString()));
        // A misspelt filter in a timer's settings would otherwise succeed every month.
        if (const auto unmatched = UnmatchedFilters(facts, mode, filter); !unmatched.empty()) {
            unmatchedFilters.insert(unmatchedFilters.end(), unmatched.begin(), unmatched.end());
            ++unmatchedCatalogues;
            continue;
        }
        // What the listing shows is what the tree does not hold whole yet.
        std::vector<PatchId> ids;
        for (const QStringList& row : observer.Rows())
            ids.push_back(PatchId::Of(NumberedRows::PackageOf(row)));
        if (ids.empty()) {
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
        ok = ok && run.started && run.allInPlace;
        downloaded += run.downloaded;
        present += facts.presentSelected + run.present;
        failed += run.failed;
        bytes += run.bytes;
    }
    if (ProcessTransferStop().stop_requested())
        return kExitFailure;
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

    const TreeAuditReport report = AuditPackageTree(settings);
    // A tree that is not there yet, because nothing was ever new, is no failure.
    const bool whole = report.Whole() || (!report.treeFound && downloaded == 0 && failed == 0);
    ok = ok && whole;
    if (json) {
        QJsonObject summary{{u"event"_s, u"syncEnded"_s},
                            {u"ok"_s, ok},
                            {u"downloaded"_s, downloaded},
                            {u"present"_s, present},
                            {u"failed"_s, failed},
                            {u"bytes"_s, static_cast<qint64>(bytes)},
                            {u"verify"_s, AuditAsJson(report)}};
        PrintOut(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) + u'\n');
    } else {
        if (report.treeFound && !report.Whole())
            observer.PrintLine(u"patchwell-cli: sync: verify: "_s + AuditSummaryText(report));
        else if (ok && !Quiet())
            observer.PrintLine(
                u"sync done: downloaded %1, present %2, failed %3; %4"_s.arg(downloaded)
                    .arg(present)
                    .arg(failed)
                    .arg(report.treeFound ? u"verify: "_s + AuditSummaryText(report)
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
