#include "cli/PruneCommand.h"

#include "cli/CatalogueFacts.h"
#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/DownloadCommands.h"
#include "cli/TreeSignature.h"
#include "engine/BulkListing.h"
#include "engine/EngineTexts.h"
#include "engine/PatchEngine.h"
#include "engine/RunLog.h"
#include "model/PackageTree.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

bool DatabaseThere(const Settings& settings, CatalogueKind kind)
{
    return QFileInfo(LocalCopyPath(settings, kind == CatalogueKind::ThirdParty
                                                 ? DatabaseFile::ThirdPartyApps
                                                 : DatabaseFile::Win10Patches))
        .isFile();
}

// Every package of the catalogue, listed or already downloaded; nullopt, said on
// standard error, when it did not load or lists nothing.
std::optional<std::vector<PackageRecord>>
CataloguePackages(const Settings& settings, CatalogueKind kind, const QString& command)
{
    CliObserver observer(command);
    PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
    struct ShutDownAtEnd
    {
        PatchEngine& engine;
        ~ShutDownAtEnd() { engine.ShutDown(false); }
    } shutDown{engine};
    engine.SetPrepareSearchIndex(false);
    if (!LoadCatalogueMode(engine, observer, kind, {})) {
        PrintProblem(command, u"the "_s + CatalogueWord(kind) +
                                  u" catalogue did not load: nothing is pruned"_s);
        return std::nullopt;
    }
    std::vector<PackageRecord> packages;
    for (PatchEngine::Chosen& chosen : engine.Packages(observer.ListedIds()))
        packages.push_back(std::move(chosen.package));
    const NumberedRows downloaded = engine.ReadCatalogue(DownloadedPatchNumberedRows);
    for (qsizetype row = 0; row < downloaded.RowCount(); ++row)
        packages.push_back(downloaded.Record(row));
    if (packages.empty()) {
        PrintProblem(command, u"the "_s + CatalogueWord(kind) +
                                  u" catalogue lists nothing: nothing is pruned"_s);
        return std::nullopt;
    }
    return packages;
}

QString Percent(double share)
{
    return QString::number(std::round(share * 1000.0) / 10.0) + u" %"_s;
}

} // namespace

std::optional<double> ParseShare(const QString& text)
{
    QString number = text.trimmed();
    if (number.endsWith(u'%'))
        number.chop(1);
    bool ok = false;
    const double percent = number.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(percent) || percent < 0 || percent > 100)
        return std::nullopt;
    return percent / 100.0;
}

PruneResult RunPrune(const Settings& settings, const PruneOptions& options, const QString& command)
{
    PruneResult result;
    const std::vector<CatalogueKind> named =
        options.modes.empty()
            ? std::vector<CatalogueKind>{CatalogueKind::Windows, CatalogueKind::ThirdParty}
            : options.modes;
    std::vector<PackageRecord> listed;
    for (CatalogueKind kind : {CatalogueKind::Windows, CatalogueKind::ThirdParty}) {
        const bool isNamed = std::find(named.begin(), named.end(), kind) != named.end();
        // The tree holds both catalogues' packages: one that is there keeps its own.
        if (!isNamed && !DatabaseThere(settings, kind))
            continue;
        if (isNamed && !DatabaseThere(settings, kind)) {
            PrintProblem(command, u"no "_s + CatalogueWord(kind) + u" database in "_s +
                                      settings.programFolder +
                                      u": run fetch (nothing is pruned)"_s);
            return result;
        }
        auto packages = CataloguePackages(settings, kind, command);
        if (!packages)
            return result;
        listed.insert(listed.end(), std::make_move_iterator(packages->begin()),
                      std::make_move_iterator(packages->end()));
    }

    const PackageTree tree(settings.programFolder);
    const PrunePlan plan = tree.PlanPrune(listed);
    for (const TreeFile& file : plan.remove)
        result.paths.append(file.path);
    result.bytes = plan.bytes;
    const bool refused = !options.force && plan.ExceedsShare(options.maxShare);
    QJsonArray paths;
    for (const QString& path : result.paths)
        paths.append(path);
    result.json = QJsonObject{{u"event"_s, u"prune"_s},
                              {u"dryRun"_s, options.dryRun},
                              {u"treePackages"_s, static_cast<qint64>(plan.treeFiles)},
                              {u"packages"_s, static_cast<qint64>(plan.remove.size())},
                              {u"bytes"_s, static_cast<qint64>(plan.bytes)},
                              {u"refused"_s, refused},
                              {u"paths"_s, paths}};
    if (refused) {
        PrintProblem(
            command,
            u"would take %1 of the tree's %2 packages (%3, %4), more than the %5 "
            u"--max-share allows: nothing is pruned (--force to prune them anyway)"_s
                .arg(plan.remove.size())
                .arg(plan.treeFiles)
                .arg(Percent(plan.Share()), ByteText(plan.bytes), Percent(options.maxShare)));
        result.json[u"ok"_s] = false;
        return result;
    }
    if (!options.dryRun && !plan.remove.empty()) {
        const QString trash =
            options.remove ? QString() : tree.NewTrashFolder(QDateTime::currentDateTimeUtc());
        const PackageTree::Removal removal =
            tree.RemoveAndSign(plan.remove, trash, settings.signingKey);
        if (removal.removal)
            PrintProblem(command, removal.removal.Prefixed(u"prune"_s).Reason());
        if (removal.signing)
            PrintProblem(command, removal.signing.Reason());
        if (removal.removal || removal.signing) {
            result.json[u"ok"_s] = false;
            return result;
        }
        result.trash = trash;
        result.pruned = static_cast<int>(plan.remove.size());
        if (!trash.isEmpty())
            result.json[u"trash"_s] = trash;
    }
    result.ok = true;
    result.json[u"ok"_s] = true;
    return result;
}

std::optional<QString> TakePruneOption(const QStringList& arguments, qsizetype& i,
                                       PruneOptions& options)
{
    const QString& word = arguments[i];
    if (word == u"--delete"_s) {
        options.remove = true;
    } else if (word == u"--force"_s) {
        options.force = true;
    } else if (word == u"--max-share"_s || word.startsWith(u"--max-share="_s)) {
        const QString text = word.contains(u'=')        ? word.section(u'=', 1)
                             : i + 1 < arguments.size() ? arguments[++i]
                                                        : QString();
        const auto share = ParseShare(text);
        if (!share)
            return u"--max-share needs a percentage from 0 to 100"_s;
        options.maxShare = *share;
    } else {
        return std::nullopt;
    }
    return QString();
}

int PruneCommand(const Settings& settings, const QStringList& arguments)
{
    PruneOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        CatalogueKind mode = CatalogueKind::Windows;
        if (word == u"--dry-run"_s) {
            options.dryRun = true;
        } else if (word == u"--json"_s) {
            options.json = true;
        } else if (const auto taken = TakePruneOption(arguments, i, options)) {
            if (!taken->isEmpty())
                return UsageError("prune", *taken);
        } else if (ParseCatalogueMode(word, mode) && mode != CatalogueKind::Imported) {
            if (std::find(options.modes.begin(), options.modes.end(), mode) == options.modes.end())
                options.modes.push_back(mode);
        } else {
            return UsageError("prune", u"unexpected argument "_s + word);
        }
    }
    RunLog log(u"prune"_s);
    const PruneResult result = RunPrune(settings, options, u"prune"_s);
    if (!options.dryRun) {
        QStringList catalogues;
        for (CatalogueKind mode :
             options.modes.empty() ? std::vector{CatalogueKind::Windows, CatalogueKind::ThirdParty}
                                   : options.modes)
            catalogues << CatalogueWord(mode);
        log.SetCatalogues(catalogues);
        log.SetPruned(result.pruned > 0 ? result.paths : QStringList(),
                      result.pruned > 0 ? result.bytes : 0, result.trash);
        if (!result.ok)
            log.AddFailure(u"prune"_s, result.json[u"refused"_s].toBool()
                                           ? u"refused: more than --max-share"_s
                                           : u"nothing was pruned (see its message)"_s);
        if (const Error problem = log.Write(settings, result.ok))
            PrintProblem(log.Command(), problem.Reason());
    }
    if (options.json) {
        PrintOut(QString::fromUtf8(QJsonDocument(result.json).toJson(QJsonDocument::Compact)) +
                 u'\n');
    } else if (!result.json.isEmpty() && !result.json[u"refused"_s].toBool()) {
        QString text;
        const QString word = options.dryRun ? u"would-prune"_s : u"pruned"_s;
        for (const QString& path : result.paths)
            text += word + u'\t' + ShownText(path) + u'\n';
        const int count = static_cast<int>(result.paths.size());
        QString summary = u"%1 %2 %3, %4"_s.arg(count).arg(
            count == 1 ? u"package"_s : u"packages"_s, options.dryRun ? u"to prune"_s : u"pruned"_s,
            ByteText(result.bytes));
        if (!result.trash.isEmpty())
            summary += u", moved to "_s + result.trash;
        else if (options.remove && count > 0 && !options.dryRun)
            summary += u", deleted"_s;
        if (result.ok)
            text += summary + u'\n';
        PrintOut(text);
    }
    return result.ok ? kExitOk : kExitFailure;
}

} // namespace patchwell
