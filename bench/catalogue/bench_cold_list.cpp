// The whole `patchwell-cli list third-party` process on a catalogue whose sizes are all
// unknown, against the sample console server answering each size query after a latency:
//   bench_cold_list [COUNT [LATENCY_MS]]   (default 1000 updates at 20 ms, then the growth
//                                            of 20,000 against 2,000 from an instant server)

#include "ConsoleServer.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Works on its own copy of the text. The eight key bytes repeat, so the byte at i is combined with
// key byte i % 8.
void WriteScrambled(const QString& path, QByteArray plain, const ScrambleKey& key)
{
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^
                                     key[static_cast<std::size_t>(i % 8)]);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(plain) != plain.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Seconds of one cold `list third-party` of `count` updates; -1 when it failed.
double ColdList(const std::string& authority, int count, int& rows)
{
    // A new folder for each call keeps the runs cold: no sizes are written here, and nothing a
    // former run stored can be found.
    QTemporaryDir root;
    Settings settings;
    settings.programFolder = root.filePath(u"program"_s);
    settings.plainFolder = root.filePath(u"plain"_s);
    settings.key = Settings::DefaultKey();
    QDir().mkpath(settings.programFolder);
    // The cnt values have to match the numbered lines that follow: one application, then UPD1 up
    // to UPD<count> in its section.
    QByteArray apps =
        "[Applications]\ncnt=1\n1=Tool\n[Tool]\ncnt=" + QByteArray::number(count) + "\n";
    QByteArray urls;
    for (int i = 1; i <= count; ++i) {
        const QByteArray id = "APP" + QByteArray::number(i);
        apps += "UPD" + QByteArray::number(i) + "=" + id + ",Critical,B" + QByteArray::number(i) +
                ",Tool update " + QByteArray::number(i) + "\n";
        // The section is the id used in the list and the key is the application's name, which ties
        // a URL to its update. For i = 1 the address ends in "/packages/cold/APP1.msi?size=1001".
        urls += "[" + id + "]\nTool=http://" + QByteArray::fromStdString(authority) +
                "/packages/cold/" + id + ".msi?size=" + QByteArray::number(1000 + i) + "\n";
    }
    WriteScrambled(LocalCopyPath(settings, DatabaseFile::ThirdPartyApps), apps, settings.key);
    WriteScrambled(LocalCopyPath(settings, DatabaseFile::ThirdPartyUrls), urls, settings.key);

    QProcess cli;
    // Sent to a file so that this process need not take in the listing while the clock runs; the
    // lines are counted afterwards.
    cli.setStandardOutputFile(root.filePath(u"out.txt"_s));
    const auto start = std::chrono::steady_clock::now();
    cli.start(QStringLiteral(PATCHWELL_CLI),
              {u"--registry"_s, u"/nonexistent"_s, u"--program-folder"_s, settings.programFolder,
               u"--plain-folder"_s, settings.plainFolder, u"list"_s, u"third-party"_s});
    // -1 waits without a time limit. A process that could not be started also ends up here, and
    // rows then keeps its former value.
    if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
        std::fprintf(stderr, "patchwell-cli failed: %s\n", cli.readAllStandardError().constData());
        return -1;
    }
    // Covers the whole life of the process, from its start to its exit, and not just the listing.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The system adds up all children that have ended and been waited for, so the second and third
    // run show the sum with the earlier ones; subtract to get a single run.
    rusage children = {};
    ::getrusage(RUSAGE_CHILDREN, &children);
    std::printf("  (all children so far: user %.2f s, system %.2f s)\n",
                children.ru_utime.tv_sec + children.ru_utime.tv_usec / 1e6,
                children.ru_stime.tv_sec + children.ru_stime.tv_usec / 1e6);
    QFile out(root.filePath(u"out.txt"_s));
    out.open(QIODevice::ReadOnly);
    // Counts line ends, so any line the command prints besides the updates is included.
    rows = static_cast<int>(out.readAll().count('\n'));
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int latency = argc > 2 ? std::stoi(argv[2]) : 20;

    ConsoleServer slow({});
    // The prefix must match the path ColdList puts into its URLs, or the answers would come
    // without the delay.
    slow.SetMisbehaviour({{"/packages/cold/", "latency=" + std::to_string(latency)}});
    ConsoleServer instant({});
    if (!slow.Start() || !instant.Start()) {
        std::fprintf(stderr, "bench_cold_list: the server did not start\n");
        return 1;
    }
    int rows = 0;
    // With the defaults, 1,000 answers of 20 ms each would take 20 s one after another, so the
    // goal of 2 s can only be met with at least ten queries under way at a time.
    const double cold = ColdList(slow.Authority(), count, rows);
    std::printf("cold list third-party, %d uncached sizes at %d ms: %7.3f s, %d lines   "
                "(goal < 2 s)\n",
                count, latency, cold, rows);
    // Any argument asks for a single measurement, so the growth runs are left out.
    if (argc > 1)
        return 0;
    int smallRows = 0;
    int largeRows = 0;
    // Without added latency the time is mostly the program's own work, which is where growth
    // faster than the number of sizes would show.
    const double small = ColdList(instant.Authority(), 2000, smallRows);
    const double large = ColdList(instant.Authority(), 20000, largeRows);
    std::printf("cold list, instant server:  2,000 sizes %7.3f s (%d lines), 20,000 sizes "
                "%7.3f s (%d lines)\n",
                small, smallRows, large, largeRows);
    std::printf("growth 20,000 / 2,000: %.1f   (goal <= 12, linear 10)\n", large / small);
    return 0;
}
