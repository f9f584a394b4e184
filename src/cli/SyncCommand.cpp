#include "cli/SyncCommand.h"

#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/DownloadCommands.h"
#include "cli/ListFilter.h"
#include "cli/VerifyCommand.h"
#include "engine/PatchEngine.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/TransferStop.h"
#include "transfer/TreeAudit.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace patchwell {

int SyncCommand(const Settings& settings, const QStringList& arguments)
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
    if (modes.empty())
        modes = {CatalogueKind::Windows, CatalogueKind::ThirdParty};

    CliObserver observer(u"sync"_s);
    observer.SetJson(json);
    bool ok = true;
    {
        const DownloadContext context(observer, TransferOptions::FromSettings(settings));
        ok = RunStartupFetch(settings, context) == 0;
    }
    int downloaded = 0;
    int failed = 0;
    std::int64_t bytes = 0;
    for (CatalogueKind mode : modes) {
        if (ProcessTransferStop().stop_requested())
            return kExitFailure;
        if (!DatabasesPresent(settings, u"sync"_s, mode)) {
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
        if (!LoadCatalogueMode(engine, mode, {})) {
            ok = false;
            continue;
        }
        ApplyListFilter(engine, observer, mode, filter);
        // What the listing shows is what the tree does not hold whole yet.
        std::vector<PatchId> ids;
        for (const QStringList& row : observer.Rows())
            ids.push_back(PatchId::Of(NumberedRows::PackageOf(row)));
        if (ids.empty())
            continue;
        const RunResult run =
            RunDownloads(engine, observer, settings, u"sync"_s, ids, spaceCheck, json);
        ok = ok && run.started && run.allInPlace;
        downloaded += run.downloaded;
        failed += run.failed;
        bytes += run.bytes;
    }
    if (ProcessTransferStop().stop_requested())
        return kExitFailure;

    const TreeAuditReport report = AuditPackageTree(settings);
    // A tree that is not there yet, because nothing was ever new, is no failure.
    const bool whole = report.Whole() || (!report.treeFound && downloaded == 0 && failed == 0);
    ok = ok && whole;
    if (json) {
        QJsonObject summary{{u"event"_s, u"syncEnded"_s},
                            {u"ok"_s, ok},
                            {u"downloaded"_s, downloaded},
                            {u"failed"_s, failed},
                            {u"bytes"_s, static_cast<qint64>(bytes)},
                            {u"verify"_s, AuditAsJson(report)}};
        PrintOut(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) + u'\n');
    } else {
        if (report.treeFound && (!Quiet() || !report.Whole()))
            observer.PrintLine(u"patchwell-cli: sync: verify: "_s + AuditSummaryText(report));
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
