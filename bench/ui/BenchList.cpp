// bench_list: the patch list under a hundred thousand rows.
//  1. rows appended in batches on the user-interface thread, painted after every batch;
//  2. one sort by a text column (Description) and one by a numeric column (Sr.No);
//  3. the same rows sent by a worker thread through the dialog's observer while the
//     user-interface thread keeps a 5 ms timer going: the longest gap between its ticks
//     is how long the window could not answer.
// The reference is building the same rows in a plain vector, in the same run.
#include "engine/EventQueue.h"
#include "platform/Settings.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogObserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

constexpr int kRows = 100000;
constexpr int kBatch = 500;
constexpr int kWorkerBatch = 256;

// Eleven columns, in the order in which MakeRow fills them. The sorts in main choose a column by
// its position here, 0 for Sr.No and 8 for Description, so a change of order must be made in all
// three places.
const QString kHeadings =
    u"Sr.No,100;OS Bit,100;OS version,100;KB Article,100;D,40;Severity,70;FileSize,100;"
    u"MS Bulletin,100;Description,500;URL,0;FileSize,0"_s;

// Depends on the serial number alone, so the list, the reference and the worker build identical
// rows and their times can be compared.
QStringList MakeRow(int serial)
{
    // Static, so the texts are built once and not for each row. They are const, so the worker
    // thread can read them too.
    static const QString severities[] = {u"Critical"_s, u"Important"_s, u"Moderate"_s, u"Low"_s};
    static const QString versions[] = {u"WIN10_22H2"_s, u"WIN11_22H2"_s, u"2019"_s, u"LTSB_1607"_s};
    // Descriptions in a scrambled order, so the text sort has real work to do.
    const int key = static_cast<int>((static_cast<long long>(serial) * 7919) % 100003);
    // Keeps sizes between 1,024 and 901,023 bytes. Serial 1 has key 7919, which gives 1024 +
    // 293003 = 294027 bytes, shown as 287 KB. The keys do not repeat within the 100,000 rows,
    // since 7919 and 100003 share no factor.
    const int bytes = 1024 + (key * 37) % 900000;
    return {QString::number(serial),
            serial % 2 ? u"X64"_s : u"X86"_s,
            versions[serial % 4],
            u"KB%1"_s.arg(5000000 + key),
            QString(),
            severities[serial % 4],
            u"%1 KB"_s.arg(bytes / 1024),
            u"MS%1-%2"_s.arg(20 + serial % 5).arg(key % 1000, 3, 10, QChar(u'0')),
            u"Cumulative security update %1 for the servicing stack and components"_s.arg(key),
            u"https://download.example.invalid/packages/%1/windows-kb%2-x64.msu"_s.arg(serial % 97)
                .arg(5000000 + key),
            QString::number(bytes)};
}

double ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    // The second number in statm is the resident size in pages, hence the multiplication by the
    // page size. If the file cannot be opened or read, the result is 0.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    QElapsedTimer clock;
    double appendMs = 0;
    double worstBatchMs = 0;
    double bytesPerRow = 0;
    double textSortMs = 0;
    double numberSortMs = 0;
    {
        CSortListCtrl list;
        list.SetColumnHeadings(kHeadings);
        list.resize(900, 500);
        list.show();
        QCoreApplication::processEvents();

        const double memoryBefore = ResidentBytes();
        clock.start();
        for (int first = 1; first <= kRows; first += kBatch) {
            QElapsedTimer batchClock;
            batchClock.start();
            std::vector<QStringList> rows;
            rows.reserve(kBatch);
            for (int serial = first; serial < first + kBatch && serial <= kRows; ++serial)
                rows.push_back(MakeRow(serial));
            list.AddRows(rows);
            list.repaint();
            QCoreApplication::processEvents();
            worstBatchMs = std::max(worstBatchMs, batchClock.nsecsElapsed() / 1e6);
        }
        appendMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        bytesPerRow = (ResidentBytes() - memoryBefore) / kRows;

        clock.restart();
        list.OnColumnClick(8);
        list.repaint();
        textSortMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        list.OnColumnClick(0);
        list.repaint();
        numberSortMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }

    // Reference: the rows alone.
    clock.restart();
    std::vector<QStringList> reference;
    reference.reserve(kRows);
    for (int serial = 1; serial <= kRows; ++serial)
        reference.push_back(MakeRow(serial));
    const double referenceMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    reference.clear();
    reference.shrink_to_fit();

    std::printf("rows                       %d (batches of %d, painted after each)\n", kRows,
                kBatch);
    std::printf("reference: build the rows  %.1f ms\n", referenceMs);
    std::printf("append + paint             %.1f ms  (%.2f us/row, ratio %.2f to reference)\n",
                appendMs, appendMs * 1000 / kRows, appendMs / referenceMs);
    std::printf("slowest batch              %.2f ms\n", worstBatchMs);
    std::printf("memory                     %.0f bytes/row (resident, texts included)\n",
                bytesPerRow);
    std::printf("sort by Description (text) %.1f ms  (%.2f us/row)\n", textSortMs,
                textSortMs * 1000 / kRows);
    std::printf("sort by Sr.No (number)     %.1f ms  (%.2f us/row)\n", numberSortMs,
                numberSortMs * 1000 / kRows);

    // Rows from a worker through the observer, while the window keeps ticking.
    QTemporaryDir folder;
    Settings settings;
    settings.programFolder = folder.path();
    settings.plainFolder = folder.path() + u"/wq"_s;
    settings.registryFile = folder.path() + u"/registry.ini"_s;
    CPatchwellDlg dialog(settings);
    dialog.show();
    QCoreApplication::processEvents();

    QElapsedTimer sinceTick;
    qint64 worstGapMs = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (ticks++ > 0)
            worstGapMs = std::max(worstGapMs, sinceTick.elapsed());
        sinceTick.restart();
    });
    ticker.start(5);
    sinceTick.start();

    // The way the engine's workers reach the window: queued to its thread, never waited for.
    EventQueue events(true);
    const std::uint64_t ticket = events.NewTicket();
    clock.restart();
    std::jthread worker([&] {
        events.RunAsWorker(ticket, [&] {
            EngineObserver& observer = dialog.observer();
            std::vector<QStringList> rows;
            for (int serial = 1; serial <= kRows; ++serial) {
                rows.push_back(MakeRow(serial));
                if (rows.size() == kWorkerBatch || serial == kRows) {
                    events.Post([&observer, added = NumberedRows::FromLists(rows)] {
                        observer.RowsAdded(added);
                    });
                    rows.clear();
                }
            }
        });
    });
    events.WaitFor(ticket);
    worker.join();
    const double workerMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("worker via observer        %.1f ms  (%.2f us/row, batches of %d, %d rows shown)\n",
                workerMs, workerMs * 1000 / kRows, kWorkerBatch,
                dialog.m_listPatches->GetItemCount());
    std::printf("longest UI stall           %lld ms  (5 ms timer, %d ticks)\n",
                static_cast<long long>(worstGapMs), ticks);
    return 0;
}
