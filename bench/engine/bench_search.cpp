// One search keystroke and one combo change on a generated catalogue of 100,000 entries,
// each measured from the texts to the rows standing in the real patch list (offscreen),
// against the reference of one plain pass that copies and upper-cases every description
// (what each of the up to ten passes of a keystroke costs when done entry by entry).
#include "catalogue/PatchCatalogue.h"
#include "engine/CatalogueFilter.h"
#include "engine/CatalogueSearchIndex.h"
#include "engine/FilterChoices.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace patchwell;
using namespace Qt::StringLiterals;

namespace {

// Together with 10 names of 2,000 patches each this makes the 100,000 entries: 80,000 numbered
// ones and 20,000 kept by OS version.
constexpr int kNumberedRows = 80000;
constexpr int kVersionNames = 10;
constexpr int kPatchesPerName = 2000;
constexpr int kRuns = 15;
constexpr double kGoalMs = 16.0;

// Everything in the entry follows from the arguments, with no random part, so each start of the
// program measures the same catalogue.
PatchEntry MakeEntry(int i, const QString& osVersion, bool x64)
{
    static const QString severities[] = {u"Critical"_s, u"Important"_s, u"Moderate"_s, u"Low"_s};
    static const QString words[] = {u"Cumulative"_s, u"Security"_s, u"Servicing"_s, u"Stack"_s,
                                    u"Update"_s,     u"Runtime"_s,  u"Framework"_s, u"Driver"_s};
    PatchEntry entry;
    entry.osBit = x64 ? u"X64"_s : u"X86"_s;
    entry.osVersion = osVersion;
    entry.kbArticle = u"KB"_s + QString::number(5000000 + i);
    entry.severity = severities[i % 4];
    entry.msBulletin = u"MS"_s + QString::number(20 + i % 5) + u'-' + QString::number(i % 997);
    // The first word changes with each entry and the second one every eight, so 64 pairs pass
    // before one repeats: entry 17 starts with "Security Servicing".
    entry.description = words[i % 8] + u' ' + words[(i / 8) % 8] + u" for "_s + osVersion +
                        u" based systems ("_s + entry.kbArticle + u')';
    entry.url = u"https://download.example/packages/"_s + entry.kbArticle.toLower() + u"-"_s +
                entry.osBit.toLower() + u".msu"_s;
    // The product is taken before the remainder, so sizes run from 1000 to 900999: entry 30000
    // gives 1000 + 1110000 % 900000 = 211000, shown as 206 KB.
    entry.fileSizeBytes = 1000 + i * 37 % 900000;
    entry.fileSizeBytesText = QString::number(entry.fileSizeBytes);
    entry.fileSizeText = QString::number(entry.fileSizeBytes / 1024) + u" KB"_s;
    return entry;
}

PatchCatalogue MakeCatalogue()
{
    static const QString versions[] = {u"WIN10_22H2"_s, u"WIN10_21H2"_s, u"WIN11_22H2"_s, u"2019"_s,
                                       u"2016"_s,       u"LTSB_1607"_s,  u"2022_21H2"_s};
    PatchCatalogue catalogue;
    // Serials start at 1. Two neighbours share a version, the even one as X64 and the odd one as
    // X86, so each version occurs with both.
    for (int i = 0; i < kNumberedRows; ++i)
        catalogue.m_listed.Add(i + 1, MakeEntry(i, versions[i / 2 % 7], i % 2 == 0));
    for (int n = 0; n < kVersionNames; ++n) {
        const QString name =
            u"Server_20"_s + QString::number(10 + n) + (n % 2 ? u"_X64"_s : u"_X86"_s);
        std::vector<PatchEntry>& entries = catalogue.m_patchesByOsVersion[name];
        for (int i = 0; i < kPatchesPerName; ++i) {
            // The numbers go on after the listed ones, so no article occurs twice: name 1, patch 0
            // is entry 82000 and thus KB5082000.
            PatchEntry entry = MakeEntry(kNumberedRows + n * kPatchesPerName + i, name, n % 2);
            // The map key carries the version of these entries. It is cleared only after
            // MakeEntry, which has already put the name into the description.
            entry.osVersion.clear();
            entries.push_back(std::move(entry));
        }
    }
    return catalogue;
}

// The machine is shared with other work: the time this thread spent on the processor,
// which is what an idle machine would show.
double CpuMs()
{
    // Counts this thread alone: waiting and the work of other threads do not show, so anything
    // moved to a worker thread would seem to cost nothing.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Sorts its own copy. The vector must not be empty; with the 15 runs used here the result is
// element 7.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Timing
{
    double rowsMs; // from the texts to the rows
    double listMs; // from the rows to the list showing them, events processed
    std::size_t rowCount;
};

// The two overloads let MeasureRebuild take either form of rows, the numbered ones or one text
// list per row.
std::size_t CountOf(const NumberedRows& rows)
{
    return static_cast<std::size_t>(rows.RowCount());
}

std::size_t CountOf(const std::vector<QStringList>& rows)
{
    return rows.size();
}

// Each run makes its rows afresh and puts them in place of those in the list. The rows of the run
// before stay until RemoveAllRows, so clearing them counts as list time.
template <typename MakeRows> Timing MeasureRebuild(CSortListCtrl& list, MakeRows makeRows)
{
    std::vector<double> rowTimes;
    std::vector<double> listTimes;
    std::size_t rowCount = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double start = CpuMs();
        double rowsDone = 0;
        {
            // The rows go out of scope here, as they do after the engine showed them.
            const auto rows = makeRows();
            rowsDone = CpuMs();
            list.RemoveAllRows();
            // A search without a match, such as "zzz", ends with the list just cleared.
            if (CountOf(rows) != 0)
                list.AddRows(rows);
            // Handles the events that the new rows have caused, so that pending repaints fall into
            // the list time.
            QApplication::processEvents();
            rowCount = CountOf(rows);
        }
        // Taken after the block has ended, so freeing the rows counts as list time as well.
        const double listDone = CpuMs();
        rowTimes.push_back(rowsDone - start);
        listTimes.push_back(listDone - rowsDone);
    }
    return {Median(rowTimes), Median(listTimes), rowCount};
}

double MeasureReference(const PatchCatalogue& catalogue)
{
    std::vector<double> times;
    // Sums the lengths so that the upper-casing has a result in use and cannot be dropped; the
    // check after the loop reads it.
    qsizetype keep = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double start = CpuMs();
        const RowTable& listed = catalogue.m_listed.Texts();
        for (qsizetype row = 0; row < listed.RowCount(); ++row)
            keep += listed.Text(row, kDescriptionText).toUpper().size();
        for (const auto& [name, entries] : catalogue.m_patchesByOsVersion) {
            for (const PatchEntry& entry : entries)
                keep += entry.description.toUpper().size();
        }
        times.push_back(CpuMs() - start);
    }
    if (keep == 0)
        std::printf("(no descriptions)\n");
    return Median(times);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const PatchCatalogue catalogue = MakeCatalogue();
    const std::size_t entries =
        catalogue.m_listed.size() + static_cast<std::size_t>(kVersionNames * kPatchesPerName);

    CSortListCtrl list;
    list.SetColumnHeadings(QString::fromUtf16(CPatchwellDlg::kColumnHeadings));
    list.resize(1000, 600);
    // The list is shown and its events are handled before anything is timed, which keeps the first
    // display out of the first run.
    list.show();
    QApplication::processEvents();

    const double reference = MeasureReference(catalogue);
    std::vector<double> buildTimes;
    for (int run = 0; run < kRuns; ++run) {
        const double start = CpuMs();
        const CatalogueSearchIndex built(catalogue);
        // Taken while the index still exists, so freeing it is not part of the build time.
        buildTimes.push_back(CpuMs() - start);
    }
    // Made outside the timed runs: the changes below are measured with the index in place, and its
    // cost stands on a line of its own.
    const CatalogueSearchIndex index(catalogue);
    std::printf("bench_search: %zu entries, median of %d runs, goal %.0f ms per change\n", entries,
                kRuns, kGoalMs);
    std::printf("  reference: one pass copying and upper-casing every description: %.2f ms"
                " (ratio = total / reference)\n",
                reference);
    std::printf("  search index, made once after each load (the first change pays it): %.2f ms\n",
                Median(buildTimes));

    const struct
    {
        const char* what;
        QString bit;
        QString version;
        std::optional<QString> search; // nullopt: a combo change
    } changes[] = {
        {"keystroke \"kb5\" (the article pass matches every row)", u"All"_s, u"All"_s, u"kb5"_s},
        {"keystroke \"x64\" (the OS bit passes)", u"All"_s, u"All"_s, u"x64"_s},
        {"keystroke \"kb5012345\" (one article)", u"All"_s, u"All"_s, u"kb5012345"_s},
        {"keystroke \"zzz\" (no match: all ten passes)", u"All"_s, u"All"_s, u"zzz"_s},
        {"keystroke \"stack\" within X64 / WIN10", u"X64"_s, u"WIN10"_s, u"stack"_s},
        {"combo change to X64 / All", u"X64"_s, u"All"_s, std::nullopt},
        {"combo change to All / WIN11_22H2", u"All"_s, u"WIN11_22H2"_s, std::nullopt},
        {"combo change to All / All (every entry)", u"All"_s, u"All"_s, std::nullopt},
    };
    double worst = 0;
    std::printf("  %-50s %7s %9s %9s %9s %8s\n", "change", "rows", "rows ms", "list ms", "total ms",
                "ratio");
    // Prints one line and hands the total back, from which main keeps the worst. A total of 6 ms
    // against a reference of 3 ms shows as 2.00x.
    const auto report = [&](const char* what, const Timing& timing) {
        const double total = timing.rowsMs + timing.listMs;
        std::printf("  %-50s %7zu %9.2f %9.2f %9.2f %7.2fx  %s\n", what, timing.rowCount,
                    timing.rowsMs, timing.listMs, total, total / reference,
                    total < kGoalMs ? "under goal" : "OVER GOAL");
        return total;
    };
    for (const auto& change : changes) {
        const Timing timing = MeasureRebuild(list, [&] {
            if (change.search)
                return *SearchNumberedRows(index, CatalogueKind::Windows,
                                           FilterFromChoices(change.bit, change.version),
                                           *change.search);
            return SelectionNumberedRows(index, CatalogueKind::Windows,
                                         FilterFromChoices(change.bit, change.version));
        });
        worst = std::max(worst, report(change.what, timing));
    }
    std::printf("  worst: %.2f ms (goal %.0f ms)\n", worst, kGoalMs);
    // What the list costs when the rows come as one list of texts per row.
    report("the same (All / All) with a text list per row", MeasureRebuild(list, [&] {
               // Returns a QStringList for each row, counted by the other CountOf overload. The
               // worst time is already printed, so this one does not enter it.
               return RefillFromSelection(index, CatalogueKind::Windows, {});
           }));

    // "Select All" sets the check mark of every row, one row at a time.
    const NumberedRows all = SelectionNumberedRows(index, CatalogueKind::Windows, {});
    list.RemoveAllRows();
    list.AddRows(all);
    // Finishes drawing the refilled list first, so that only the check marks and their repaint are
    // timed.
    QApplication::processEvents();
    const double start = CpuMs();
    for (int row = 0; row < list.GetItemCount(); ++row)
        list.SetCheck(row, true);
    QApplication::processEvents();
    std::printf("  Select All on %d rows: %.2f ms\n", list.GetItemCount(), CpuMs() - start);
    // The goal is only reported: the exit code is 0 even when a change takes longer.
    return 0;
}
