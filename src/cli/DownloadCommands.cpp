/*
 * Carries the download command from its arguments to an exit status. DownloadCommand parses the
 * words, checks that the databases or the import file are there, loads the catalogue, applies the
 * filters, resolves the chosen rows to patch ids and then either prints a plan or calls
 * RunDownloads. The engine reports to a CliObserver, which keeps the listed rows and the problem
 * counts that the helpers read back, so a helper taking the observer needs a finished load. Order
 * matters: articles are checked against the catalogue before the filters narrow the list, and rows
 * are chosen after.
 */
#include "cli/DownloadCommands.h"

#include "cli/CatalogueFacts.h"
#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "cli/CliText.h"
#include "cli/KbArticles.h"
#include "cli/ListFilter.h"
#include "engine/BulkListing.h"
#include "engine/FilterChoices.h"
#include "engine/PatchEngine.h"
#include "engine/RunLog.h"
#include "platform/FreeSpace.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

QString TreeFolder(const Settings& settings)
{
    return settings.programFolder + u'/' + QString::fromLatin1(kPackageTreeFolder);
}

// The ids of a file, one a line; empty lines and "#" comments are left out. nullopt,
// with the reason, for a file that cannot be read or a word that is no id.
std::optional<std::vector<PatchId>> ReadIds(const QString& path, QString& error)
{
    QFile file;
    // "-" reads standard input; the comma expression sets the file name first and yields the
    // result of the open.
    const bool opened = path == u"-"_s ? file.open(stdin, QIODevice::ReadOnly)
                                       : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        error = u"cannot read "_s + path + u": "_s + file.errorString();
        return std::nullopt;
    }
    std::vector<PatchId> ids;
    QTextStream in(&file);
    while (!in.atEnd()) {
        // Keeps what stands before the first "#", so an id may have a remark after it on its line,
        // and a line that is only a comment becomes empty and is skipped.
        const QString line = in.readLine().section(u'#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const auto id = PatchId::FromText(line);
        if (!id) {
            error = u"\""_s + line + u"\" in "_s + path + u" is not an id (16 hex digits)"_s;
            return std::nullopt;
        }
        // Order and duplicates are kept. A file without ids gives an empty list, not nullopt; the
        // caller decides what that means.
        ids.push_back(*id);
    }
    return ids;
}

} // namespace

// The singular is for exactly 1: "1 package", but "0 packages" and "2 packages".
QString NothingToDownloadText(int presentSelected)
{
    return u"nothing to download: %1 %2 already in the tree"_s.arg(presentSelected)
        .arg(presentSelected == 1 ? u"package"_s : u"packages"_s);
}

// Names the filters that left nothing. The search counts only when `searched` says it was really
// applied; two or more sources are joined with "and" and take "select", a single one "selects".
QString SelectsNothingText(const ListFilter& filter, const QString& catalogue, bool searched)
{
    QStringList given;
    for (const QString& source :
         {filter.bitSource, filter.versionSource, searched ? filter.searchSource : QString()}) {
        if (!source.isEmpty())
            given.append(source);
    }
    return u"%1 %2 no row of the %3 catalogue"_s.arg(
        given.join(u" and "_s), given.size() > 1 ? u"select"_s : u"selects"_s, catalogue);
}

// The articles of the rows the observer holds now, plus those of the downloaded catalogue, so an
// article already fetched is not reported as unknown. Called before the filters are applied;
// afterwards the observer's rows could be a narrower list, and an article hidden by a filter would
// look missing.
QSet<QString> CatalogueArticles(const PatchEngine& engine, const CliObserver& observer)
{
    QSet<QString> articles;
    for (const NumberedRows& rows : observer.Listed()) {
        for (qsizetype row = 0; row < rows.RowCount(); ++row)
            articles.insert(KbArticleOf(rows.Package(row).kbArticle));
    }
    const NumberedRows downloaded = engine.ReadCatalogue(DownloadedPatchNumberedRows);
    for (qsizetype row = 0; row < downloaded.RowCount(); ++row)
        articles.insert(KbArticleOf(downloaded.Package(row).kbArticle));
    // Rows without an article all add the same empty entry, which must not count as an article.
    articles.remove(QString());
    return articles;
}

// Every listed row of a wanted article is taken, so one article can give several ids. They come in
// list order, not in the order of the file that named the articles.
std::vector<PatchId> RowsOfArticles(const CliObserver& observer, const QStringList& articles)
{
    const QSet<QString> wanted(articles.cbegin(), articles.cend());
    std::vector<PatchId> ids;
    for (const NumberedRows& rows : observer.Listed()) {
        for (qsizetype row = 0; row < rows.RowCount(); ++row) {
            if (wanted.contains(KbArticleOf(rows.Package(row).kbArticle)))
                ids.push_back(rows.Id(row));
        }
    }
    return ids;
}

// Keeps the order in which the articles were asked for, as the message and the log name them.
QStringList ArticlesNotListed(const QStringList& articles, const QSet<QString>& listed)
{
    QStringList missing;
    for (const QString& article : articles) {
        if (!listed.contains(article))
            missing.append(article);
    }
    return missing;
}

// Matches the exact lower-case words. On false `mode` keeps its old value, so callers must test
// the result before using it.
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

// Removes the import file from the arguments and returns it: the first word that is neither an
// option nor an option's value. Empty when there is none. From "--serial 12 list.xml --all" it
// skips "--serial" with its 12, takes "list.xml" and leaves the other three words.
QString TakeImportFile(QStringList& arguments)
{
    // The options that take no value. A new one must be added here too, or the word after it would
    // be passed over as its value and a file standing there would be missed.
    static const QStringList flags = {u"--all"_s, u"--json"_s, u"--dry-run"_s,
                                      u"--no-space-check"_s};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(u"--"_s)) {
            // An option's value is not a file.
            if (!arguments[i].contains(u'=') && !flags.contains(arguments[i]))
                ++i;
            continue;
        }
        return arguments.takeAt(i);
    }
    return {};
}

// True as soon as one of the databases the mode reads is there; without a mode, or for the
// downloaded patches, either of the two is enough. Otherwise it says so when `sayWhy` is set and
// removes the plain copies before returning false.
bool DatabasesPresent(const Settings& settings, const QString& command,
                      std::optional<CatalogueKind> mode, bool sayWhy)
{
    std::vector<DatabaseFile> wanted;
    if (!mode || *mode == CatalogueKind::Downloaded)
        wanted = {DatabaseFile::Win10Patches, DatabaseFile::ThirdPartyApps};
    else if (*mode == CatalogueKind::Windows)
        wanted = {DatabaseFile::Win10Patches};
    else if (*mode == CatalogueKind::ThirdParty)
        wanted = {DatabaseFile::ThirdPartyApps};
    else
        return true; // an import reads the file it is given
    for (DatabaseFile file : wanted) {
        // Anything under the name: the load says why it cannot use what is not a database.
        if (const QFileInfo info(LocalCopyPath(settings, file)); info.exists() || info.isSymLink())
            return true;
    }
    if (sayWhy)
        PrintProblem(command, u"no databases in "_s + settings.programFolder + u": run fetch"_s);
    // No catalogue is read from them, so none of them may stay behind either.
    DeletePlainCopies(settings);
    return false;
}

// Loads one catalogue and waits for it. True only when the load completed and added no problem of
// its own: if the observer stood at 2 before, it must still stand at 2 afterwards.
bool LoadCatalogueMode(PatchEngine& engine, const CliObserver& observer, CatalogueKind mode,
                       const QString& importFile)
{
    const int problemsBefore = observer.ProblemsSeen();
    // A relative import path is made absolute against the current directory; an empty one is
    // passed on empty, since absoluteFilePath would not keep it so.
    if (mode == CatalogueKind::Imported)
        engine.LoadImport(importFile.isEmpty() ? QString()
                                               : QFileInfo(importFile).absoluteFilePath());
    else
        engine.LoadCatalogue(mode);
    // The outcome and the problem count below are read only once the load is over.
    engine.WaitForLoad();
    // A load that could not write a plain copy or was refused a file works from what it
    // had, if anything: the command fails rather than act on it.
    return engine.LastLoadOutcome() == LoadOutcome::Completed &&
           observer.ProblemsSeen() == problemsBefore;
}

// Plans the ids, runs the download to its end and prints the summary. An empty plan returns with
// allInPlace set and `started` unset; a plan that does not fit returns with neither, after its
// message. A caller reads `started` to tell whether anything ran.
RunResult RunDownloads(PatchEngine& engine, CliObserver& observer, const Settings& settings,
                       const QString& command, const std::vector<PatchId>& ids, bool spaceCheck,
                       bool json)
{
    RunResult result;
    const RunPlan plan = engine.Plan(ids);
    std::vector<CliObserver::Planned> planned;
    for (const RunPlan::Package& package : plan.packages)
        planned.push_back({package.record.id, package.record.row, package.record.size});
    if (planned.empty()) {
        result.allInPlace = true;
        return result;
    }
    // The message reads *plan.freeBytes without a test, so Fits() must be true whenever the free
    // space is not known.
    if (spaceCheck && !plan.Fits()) {
        PrintProblem(command, u"%1 to download, but %2 free in %3 (--no-space-check to try "
                              u"anyway)"_s.arg(ByteText(plan.knownBytes), ByteText(*plan.freeBytes),
                                               TreeFolder(settings)));
        return result;
    }
    result.started = true;
    // Takes each package's end through the observer, which gets only a pointer, so the ledger has
    // to live until WaitForDownload returns.
    DownloadLedger ledger(plan, PackageTree(settings.programFolder));
    // Must come before Download: the observer needs the packages and their sizes before the first
    // event of the run arrives.
    observer.BeginRun(planned, settings.parallelDownloads > 1, &ledger);
    QElapsedTimer clock;
    clock.start();
    std::vector<PatchId> order;
    for (const auto& package : planned)
        order.push_back(package.id);
    engine.Download(order);
    engine.WaitForDownload();
    const WalkSummary& summary = engine.LastWalk();
    // Fills only the DownloadRecord part of the result, so `started` set above survives. The
    // counts below read `downloaded` and `present` from it and therefore come after.
    static_cast<DownloadRecord&>(result) = ledger.End(summary);
    const RunCounts counts{result.downloaded,        result.present, summary.failed,
                           observer.RejectedCount(), summary.bytes,  observer.RejectedBytes()};
    // No failure is not enough: a run that was stopped or abandoned, or that saw no checked row,
    // has not put everything in place.
    result.allInPlace =
        summary.checkedRowSeen && summary.failed == 0 && !summary.abandoned && !summary.stopped;
    // The JSON summary is printed even with --quiet, which silences only the text form.
    if (json) {
        PrintOut(
            QString::fromUtf8(
                QJsonDocument(
                    QJsonObject{{u"event"_s, u"summary"_s},
                                {u"downloaded"_s, result.downloaded},
                                {u"present"_s, result.present},
                                {u"failed"_s, summary.failed},
                                {u"rejected"_s, counts.rejected},
                                {u"rejectedBytes"_s, static_cast<qint64>(counts.rejectedBytes)},
                                {u"bytes"_s, static_cast<qint64>(summary.bytes)},
                                {u"milliseconds"_s, static_cast<qint64>(clock.elapsed())},
                                {u"stopped"_s, summary.stopped}})
                    .toJson(QJsonDocument::Compact)) +
            u'\n');
    } else if (!Quiet()) {
        // Goes through the observer, which first ends a progress line still open; printed
        // directly, the summary would land on that line.
        observer.PrintLine(RunSummaryLine(counts, clock.elapsed()));
    }
    return result;
}

// Returns the exit status. Usage errors come first, before any catalogue is read. From the log on,
// most endings pass through `finish`, which writes the history line; a dry run returns its status
// without one.
int DownloadCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.isEmpty())
        return UsageError("download", u"needs a mode"_s);
    CatalogueKind mode = CatalogueKind::Windows;
    if (!ParseCatalogueMode(arguments.front(), mode))
        return UsageError("download",
                          u"the mode \""_s + arguments.front() + u"\" has nothing to download"_s);
    QStringList rest = arguments.mid(1);
    // The file is taken out before the options are parsed, because the loop below refuses each
    // word it does not know.
    const QString importFile = mode == CatalogueKind::Imported ? TakeImportFile(rest) : QString();
    ListFilter filter;
    // Works on `rest` itself, so the loop below no longer meets the filter options.
    if (const QString error = TakeListFilter(rest, filter); !error.isEmpty())
        return UsageError("download", error);

    bool all = false;
    bool dryRun = false;
    bool spaceCheck = true;
    bool json = false;
    QStringList serials;
    std::vector<PatchId> ids;
    bool idsGiven = false;
    QStringList articles;
    bool kbGiven = false;
    // The value of an option written as "--serial=5" or "--serial 5". The second form moves the
    // caller's index on to the value, so the loop does not read 5 as an argument of its own.
    // nullopt when the option is the last word.
    const auto value = [&](qsizetype& i, const QString& name) -> std::optional<QString> {
        const QString& word = rest[i];
        if (word.startsWith(name + u'='))
            return word.mid(name.size() + 1);
        if (word == name && i + 1 < rest.size())
            return rest[++i];
        return std::nullopt;
    };
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString& word = rest[i];
        // A second --all falls through to the last branch and is refused as unexpected.
        if (word == u"--all"_s && !all) {
            all = true;
        } else if (word == u"--dry-run"_s) {
            dryRun = true;
        } else if (word == u"--no-space-check"_s) {
            spaceCheck = false;
        } else if (word == u"--json"_s) {
            json = true;
        } else if (word == u"--serial"_s || word.startsWith(u"--serial="_s)) {
            const auto serial = value(i, u"--serial"_s);
            bool number = false;
            if (serial)
                serial->toInt(&number);
            if (!serial)
                return UsageError("download", u"--serial needs a serial number"_s);
            if (!number)
                return UsageError("download",
                                  u"--serial \""_s + *serial + u"\" is not a serial number"_s);
            serials.append(*serial);
        } else if (word == u"--id"_s || word.startsWith(u"--id="_s)) {
            const auto text = value(i, u"--id"_s);
            const auto id = text ? PatchId::FromText(*text) : std::nullopt;
            if (!text)
                return UsageError("download", u"--id needs an id (16 hex digits)"_s);
            if (!id)
                return UsageError("download",
                                  u"--id \""_s + *text + u"\" is not an id (16 hex digits)"_s);
            ids.push_back(*id);
            idsGiven = true;
        } else if (word == u"--ids-from"_s || word.startsWith(u"--ids-from="_s)) {
            const auto path = value(i, u"--ids-from"_s);
            if (!path)
                return UsageError("download", u"--ids-from needs a file"_s);
            QString error;
            const auto read = ReadIds(*path, error);
            if (!read)
                return UsageError("download", error);
            // An empty list is most often a step before it that failed: never a quiet
            // success.
            if (read->empty())
                return UsageError("download", *path + u" names no id (16 hex digits)"_s);
            // Adds to the ids given so far, so --id and --ids-from can be repeated and mixed; both
            // set idsGiven and count as one way of choosing below.
            ids.insert(ids.end(), read->begin(), read->end());
            idsGiven = true;
        } else if (word == u"--kb-from"_s || word.startsWith(u"--kb-from="_s)) {
            const auto path = value(i, u"--kb-from"_s);
            // Unlike --ids-from, this may be given once only, since the list is assigned and not
            // appended to.
            if (!path || kbGiven)
                return UsageError("download", u"--kb-from needs a file, once"_s);
            QString error;
            const auto read = ReadKbArticles(*path, error);
            if (!read)
                return UsageError("download", error);
            if (read->isEmpty())
                return UsageError("download", *path + u" names no KB article (KB and digits)"_s);
            articles = *read;
            kbGiven = true;
        } else {
            return UsageError("download", u"unexpected argument "_s + word);
        }
    }
    // Exactly one way of choosing: "--all --serial 3" adds up to 2 and no choice at all to 0, and
    // both are refused.
    if (int(all) + int(!serials.isEmpty()) + int(idsGiven) + int(kbGiven) != 1)
        return UsageError("download", u"say which packages: --all, --id ID, --ids-from FILE, "_s
                                      u"--kb-from FILE or --serial N"_s);

    // Runs before the log and the engine exist, so a missing database leaves no line in the
    // history.
    if (!DatabasesPresent(settings, u"download"_s, mode))
        return kExitFailure;
    if (mode == CatalogueKind::Imported && !importFile.isEmpty()) {
        if (const QString problem = ImportFileProblem(importFile, settings.key);
            !problem.isEmpty()) {
            PrintProblem(u"download"_s, problem);
            return kExitFailure;
        }
    }
    RunLog log(u"download"_s);
    log.SetCatalogues({CatalogueWord(mode)});
    // A dry run changes nothing and leaves no line in the history.
    const auto finish = [&](int status) {
        // A dry run puts an empty Error in place of the write. A history that cannot be written is
        // reported but does not change the status.
        if (const Error problem = dryRun ? Error() : log.Write(settings, status == kExitOk))
            PrintProblem(log.Command(), problem.Reason());
        return status;
    };
    CliObserver observer(u"download"_s);
    observer.SetJson(json);
    // Declared after the observer it reports to, so it is destroyed first. shutDown follows the
    // engine for the same reason: its destructor still needs a live engine, and it runs on each
    // return from here on.
    PatchEngine engine(settings, observer, PatchEngine::Delivery::WaitVerbs);
    // The plain copies go however the command ends.
    struct ShutDownAtEnd
    {
        PatchEngine& engine;
        ~ShutDownAtEnd() { engine.ShutDown(false); }
    } shutDown{engine};
    if (!LoadCatalogueMode(engine, observer, mode, importFile)) {
        log.AddFailure(CatalogueWord(mode), u"the catalogue did not load"_s);
        return finish(kExitFailure);
    }
    // Whether the catalogue lists an article at all, whatever the filters keep.
    const QStringList unlisted =
        kbGiven ? ArticlesNotListed(articles, CatalogueArticles(engine, observer)) : QStringList();
    // Not the end of the command: the articles that are listed are still downloaded, and
    // listedStatus below turns the exit status into a failure.
    if (!unlisted.isEmpty()) {
        PrintProblem(u"download"_s, u"no catalogue lists "_s + unlisted.join(u", "_s));
        for (const QString& article : unlisted)
            log.AddFailure(article, u"no catalogue lists it"_s);
    }
    // Has to follow the article check above and precede Listed() below, which takes the rows that
    // the filters keep.
    ApplyListFilter(engine, observer, mode, filter);
    // The same choices once more as a filter value, for the facts and for the test whether a
    // filter was given; an option left out becomes an empty text.
    const PatchFilter combos =
        FilterFromChoices(filter.bit.value_or(QString()), filter.version.value_or(QString()));
    const CatalogueFacts facts =
        ReadCatalogueFacts(engine, mode, combos, filter.search.value_or(QString()));
    // A misspelt filter would otherwise download nothing and succeed.
    if (const QStringList unmatched = UnmatchedFilterLines(facts, mode, filter);
        !unmatched.isEmpty()) {
        for (const QString& line : unmatched)
            PrintProblem(u"download"_s, line);
        return kExitFailure;
    }

    // The rows in list order, as the window's Download takes the checked ones.
    const std::vector<NumberedRows> listed = observer.Listed();
    std::vector<PatchId> chosen;
    if (kbGiven) {
        chosen = RowsOfArticles(observer, articles);
    } else if (idsGiven) {
        // Asks the engine for the ids and compares what came back with what was asked. A single
        // unknown id stops the whole command, and the message names each unknown id once, however
        // often it was given.
        std::vector<PatchId> found;
        for (const PatchEngine::Chosen& package : engine.Packages(ids))
            found.push_back(package.package.id);
        QStringList unknown;
        for (const PatchId& id : ids) {
            if (std::find(found.begin(), found.end(), id) == found.end() &&
                !unknown.contains(id.ToText()))
                unknown.append(id.ToText());
        }
        if (!unknown.isEmpty()) {
            PrintProblem(u"download"_s, u"no patch of the "_s + CatalogueWord(mode) +
                                            u" catalogue has the id "_s + unknown.join(u", "_s));
            log.AddFailure(unknown.join(u", "_s), u"no patch has the id"_s);
            return finish(kExitFailure);
        }
        // The packages as the engine returned them, not the order or the duplicates of the
        // arguments.
        chosen = found;
    } else {
        // With --all this starts empty and each listed row is taken. With --serial a number leaves
        // the set when its row is found, so what remains matched nothing: for serials 3 and 900 on
        // a list of ten rows numbered 1 to 10, 3 is chosen and 900 is reported.
        QSet<QString> unmatched(serials.cbegin(), serials.cend());
        for (const NumberedRows& rows : listed) {
            for (qsizetype row = 0; row < rows.RowCount(); ++row) {
                const QString serial = QString::number(rows.Number(row));
                if (all || unmatched.contains(serial)) {
                    chosen.push_back(rows.Id(row));
                    unmatched.remove(serial);
                }
            }
        }
        if (!unmatched.isEmpty()) {
            QStringList missing(unmatched.cbegin(), unmatched.cend());
            // A QSet has no fixed order; sorting keeps the message the same from run to run. The
            // order is that of text, so "10" comes before "9".
            missing.sort();
            PrintProblem(u"download"_s,
                         u"no listed row has the serial number "_s + missing.join(u", "_s));
            log.AddFailure(missing.join(u", "_s), u"no listed row has the serial number"_s);
            return finish(kExitFailure);
        }
    }

    // The status of a command that otherwise succeeds: a failure when an article from --kb-from is
    // in no catalogue.
    const int listedStatus = unlisted.isEmpty() ? kExitOk : kExitFailure;
    // Serials that match nothing have returned above, so this concerns --all: a filter or a search
    // was given and selects neither a row to fetch nor a package already present. If present
    // packages were selected, there is just nothing left to do, and the next block says so.
    if (chosen.empty() && !idsGiven && !kbGiven && facts.presentSelected == 0 &&
        (combos.bit || combos.version || facts.searched)) {
        PrintProblem(u"download"_s,
                     SelectsNothingText(filter, CatalogueWord(mode), facts.searched));
        return finish(kExitFailure);
    }
    if (chosen.empty()) {
        // Nothing asked for is missing; there is just nothing to fetch.
        if (!Quiet())
            PrintError(NothingToDownloadText(facts.presentSelected) + u'\n');
        return finish(listedStatus);
    }

    // Prints the plan without starting a transfer: one line for each package, then a line with the
    // totals. The package lines are gathered in `text` and printed together.
    if (dryRun) {
        const RunPlan plan = engine.Plan(chosen);
        const std::int64_t needed = plan.knownBytes;
        const int toDownload = plan.toFetch;
        const int unknownSizes = plan.unknownSizes;
        const std::optional<std::int64_t>& free = plan.freeBytes;
        QString text;
        for (const RunPlan::Package& package : plan.packages) {
            const std::int64_t size = package.record.size;
            // A URL that yields no file name is shown itself in the file's place.
            const QString file =
                PackageFileName(package.record.row.url).value_or(package.record.row.url);
            if (json) {
                QJsonObject planned{{u"event"_s, u"planned"_s},
                                    {u"id"_s, package.record.id.ToText()},
                                    {u"file"_s, file},
                                    {u"url"_s, WithoutUserInfo(package.record.row.url)},
                                    {u"action"_s, package.present ? u"present"_s : u"download"_s}};
                // A size of 0 or less means not known: the JSON object then has no expectedBytes,
                // and the text form prints "unknown".
                if (size > 0)
                    planned.insert(u"expectedBytes"_s, static_cast<qint64>(size));
                text += QString::fromUtf8(QJsonDocument(planned).toJson(QJsonDocument::Compact)) +
                        u'\n';
            } else {
                // Four columns separated by tabs: id, file, size and action. ShownText escapes a
                // tab or line break in the file name, which would otherwise break the columns.
                text += package.record.id.ToText() + u'\t' + ShownText(file) + u'\t' +
                        (size > 0 ? QString::number(size) : u"unknown"_s) + u'\t' +
                        (package.present ? u"present"_s : u"download"_s) + u'\n';
            }
        }
        const QString freeText = free ? ByteText(*free) : u"unknown"_s;
        if (json) {
            QJsonObject summary{{u"event"_s, u"plan"_s},
                                {u"packages"_s, toDownload},
                                {u"bytes"_s, static_cast<qint64>(needed)},
                                {u"unknownSizes"_s, unknownSizes},
                                {u"tree"_s, TreeFolder(settings)},
                                {u"fits"_s, plan.Fits()}};
            // The member is left out when the free space is not known, so that a reader does not
            // take a made-up number for a measured one.
            if (free)
                summary.insert(u"freeBytes"_s, static_cast<qint64>(*free));
            PrintOut(text);
            PrintOut(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) +
                     u'\n');
        } else {
            PrintOut(text);
            PrintOut(
                u"%1 %2 to download, %3%4; %5 free in %6\n"_s.arg(toDownload)
                    .arg(toDownload == 1 ? u"package"_s : u"packages"_s, ByteText(needed),
                         unknownSizes ? u" and %1 of unknown size"_s.arg(unknownSizes) : QString(),
                         freeText, TreeFolder(settings)));
        }
        // The status also tells whether the packages fit, so a script can test for space before
        // the real run.
        return plan.Fits() ? listedStatus : kExitFailure;
    }

    // With --json no rows are handed over, which keeps tab-separated lines out of the JSON on
    // standard output.
    if (!json) {
        // Each listed row's line comes as its package ends, not all after the summary.
        std::unordered_map<PatchId, QString> reported;
        // Covers all listed rows, not just the chosen ones; for an id that occurs twice
        // try_emplace keeps the first row's texts. They must reach the observer before the run
        // starts, since it prints them as packages end.
        for (const NumberedRows& rows : listed) {
            for (qsizetype row = 0; row < rows.RowCount(); ++row)
                reported.try_emplace(
                    rows.Id(row), ShownCells(rows.RowTexts(row), NumberedRows::kUrl).join(u'\t'));
        }
        observer.ReportRowsAsTheyEnd(std::move(reported));
    }
    const RunResult run =
        RunDownloads(engine, observer, settings, u"download"_s, chosen, spaceCheck, json);
    // Recorded before `started` is tested, so the log has the run's record in either case.
    log.AddRun(run);
    if (!run.started) {
        log.AddFailure(CatalogueWord(mode), u"the run did not start (see its message)"_s);
        return finish(kExitFailure);
    }
    // Even a run that put everything in place ends in failure when an article asked for was not
    // listed.
    return finish(run.allInPlace ? listedStatus : kExitFailure);
}

} // namespace patchwell
