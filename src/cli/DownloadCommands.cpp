#include "cli/DownloadCommands.h"

#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/ListFilter.h"
#include "engine/PatchEngine.h"
#include "platform/Settings.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

int DownloadUsage(const QString& why)
{
    PrintError(u"patchwell-cli: "_s + why + u"\nusage: patchwell-cli [options] "_s +
               QString::fromLatin1(kDownloadUsage) + u'\n');
    return kExitUsage;
}

QString MarkWord(RowMark mark)
{
    return mark == RowMark::Downloaded ? u"Downloaded"_s : u"Failed"_s;
}

} // namespace

bool ParseCatalogueMode(const QString& word, CatalogueKind& mode)
{
    if (word == u"windows"_s)
        mode = CatalogueKind::Windows;
    else if (word == u"third-party"_s)
        mode = CatalogueKind::ThirdParty;
    else if (word == u"import"_s)
        mode = CatalogueKind::Imported;
    else
        return false;
    return true;
}

QString TakeImportFile(QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(u"--"_s)) {
            // An option's value is not a file.
            if (!arguments[i].contains(u'=') && arguments[i] != u"--all"_s &&
                arguments[i] != u"--json"_s)
                ++i;
            continue;
        }
        return arguments.takeAt(i);
    }
    return {};
}

bool LoadCatalogueMode(PatchEngine& engine, CatalogueKind mode, const QString& importFile)
{
    if (mode == CatalogueKind::Imported)
        engine.LoadImport(importFile.isEmpty() ? QString()
                                               : QFileInfo(importFile).absoluteFilePath());
    else
        engine.LoadCatalogue(mode);
    engine.WaitForLoad();
    return engine.LastLoadOutcome() == LoadOutcome::Completed;
}

int DownloadCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.isEmpty())
        return DownloadUsage(u"download needs a mode"_s);
    CatalogueKind mode = CatalogueKind::Windows;
    if (!ParseCatalogueMode(arguments.front(), mode))
        return DownloadUsage(u"download: the mode \""_s + arguments.front() +
                             u"\" has nothing to download"_s);
    QStringList rest = arguments.mid(1);
    const QString importFile = mode == CatalogueKind::Imported ? TakeImportFile(rest) : QString();
    ListFilter filter;
    if (const QString error = TakeListFilter(rest, filter); !error.isEmpty())
        return DownloadUsage(u"download: "_s + error);

    bool all = false;
    QStringList serials;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString& word = rest[i];
        if (word == u"--all"_s && !all) {
            all = true;
        } else if (word == u"--serial"_s && i + 1 < rest.size()) {
            serials.append(rest[++i]);
        } else if (word.startsWith(u"--serial="_s)) {
            serials.append(word.mid(9));
        } else {
            return DownloadUsage(u"download: unexpected argument "_s + word);
        }
    }
    if (all == !serials.isEmpty())
        return DownloadUsage(u"download: say which rows, with --all or with --serial N"_s);
    for (const QString& serial : serials) {
        bool number = false;
        serial.toInt(&number);
        if (!number)
            return DownloadUsage(u"download: \""_s + serial + u"\" is not a serial number"_s);
    }

    CliObserver observer;
    PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
    if (!LoadCatalogueMode(engine, mode, importFile))
        return kExitFailure;
    ApplyListFilter(engine, observer, mode, filter);

    // The rows in list order, as the window's Download takes the checked ones.
    const std::vector<QStringList> rows = observer.Rows();
    QSet<QString> unmatched(serials.cbegin(), serials.cend());
    std::vector<PatchId> chosen;
    for (const QStringList& texts : rows) {
        const QString serial = texts.value(0);
        if (all || unmatched.contains(serial)) {
            chosen.push_back(PatchId::Of(NumberedRows::PackageOf(texts)));
            unmatched.remove(serial);
        }
    }
    if (!unmatched.isEmpty()) {
        QStringList missing(unmatched.cbegin(), unmatched.cend());
        missing.sort();
        PrintError(u"patchwell-cli: download: no listed row has the serial number "_s +
                   missing.join(u", "_s) + u'\n');
        return kExitFailure;
    }

    if (chosen.empty()) {
        // Nothing asked for is missing; there is just nothing to fetch.
        PrintError(u"patchwell-cli: download: no listed row to download\n"_s);
        return kExitOk;
    }
    QElapsedTimer clock;
    clock.start();
    engine.Download(chosen);
    engine.WaitForDownload();
    const WalkSummary& summary = engine.LastWalk();
    observer.PrintLine(
        RunSummaryText(summary.downloaded, summary.failed, summary.bytes, clock.elapsed()));

    QString report;
    for (const QStringList& texts : rows) {
        const PatchId id = PatchId::Of(NumberedRows::PackageOf(texts));
        const RowMark mark = observer.Mark(id);
        if (mark == RowMark::None)
            continue;
        report += MarkWord(mark) + u'\t' + texts.join(u'\t');
        // Why it failed, after the row's own texts.
        if (const QString reason = observer.Reason(id); !reason.isEmpty())
            report += u'\t' + reason;
        report += u'\n';
    }
    PrintOut(report);
    const bool allInPlace =
        summary.checkedRowSeen && summary.failed == 0 && !summary.abandoned && !summary.stopped;
    return allInPlace ? kExitOk : kExitFailure;
}

} // namespace patchwell
