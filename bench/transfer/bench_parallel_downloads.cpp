// A whole `patchwell-cli download windows --all` process fetching packages from the sample
// console server, which sends each connection at a capped rate: one package at a time
// against several side by side.
//   bench_parallel_downloads [PACKAGES [MEGABYTES [MB_PER_S [PARALLEL]]]]
//   (default 8 packages of 64 MB, 20 MB/s a connection, 4 at a time)

#include "ConsoleServer.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// XORs the bytes with the 8-byte key, which starts again at byte 8. The same call undoes itself,
// and empty input stays empty.
QByteArray Scramble(QByteArray plain, const ScrambleKey& key)
{
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^
                                     key[static_cast<std::size_t>(i % 8)]);
    return plain;
}

// Replaces an existing file. The folder must already be there, because opening a file does not
// create one.
bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A Windows catalogue of `count` packages on this server, every size cached.
bool WriteCatalogue(const Settings& settings, const std::string& baseUrl, int count,
                    std::int64_t size)
{
    // The three texts are built side by side because the same KB number has to appear in the patch
    // line, the URL section and the size section. For i = 0 the patch line is
    // "0=KB6000000,Critical,MS24-1,Bench package 0".
    QByteArray list = "[22H2]\n", urls, sizes;
    for (int i = 0; i < count; ++i) {
        const QByteArray kb = "KB" + QByteArray::number(6000000 + i);
        list += QByteArray::number(i) + "=" + kb + ",Critical,MS24-1,Bench package " +
                QByteArray::number(i) + "\n";
        // The section and key here must match those in the size text, and Download later expects
        // the same KB number, key and lower-case file name in the package tree.
        urls += "[" + kb + "]\nWIN10X6422H2=" + QByteArray::fromStdString(baseUrl) +
                "/packages/bench/" + kb.toLower() + ".msu\n";
        // Holds the exact length the server will be told to send, which is also the length
        // Download checks.
        sizes += "[" + kb + "]\nWIN10X6422H2=" + QByteArray::number(size) + "\n";
    }
    const QByteArray versions = "[OsVersions]\ncount=1\n1=OSV_1_X64\n[DATA]\n";
    const ScrambleKey& key = settings.key;
    // The four database files are scrambled, one of them empty; the size cache is written plain.
    // The first write that fails stops the rest.
    return Write(LocalCopyPath(settings, DatabaseFile::Win10Patches), Scramble(list, key)) &&
           Write(LocalCopyPath(settings, DatabaseFile::Win10Urls), Scramble(urls, key)) &&
           Write(LocalCopyPath(settings, DatabaseFile::OsVersions), Scramble(versions, key)) &&
           Write(LocalCopyPath(settings, DatabaseFile::OsVersionUrls), Scramble({}, key)) &&
           Write(SizeCachePath(settings), sizes);
}

// CPU seconds of the finished child processes so far.
double ChildCpuSeconds()
{
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so a reading taken
    // while the client still runs would miss its time.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the whole download process into an empty package tree; seconds, or negative when
// it failed or left a package short.
double Download(const QString& folder, const QStringList& common, int parallel, int count,
                std::int64_t size, double& cpu)
{
    // The tree is emptied first so that no package from an earlier run can be taken as already
    // downloaded.
    const QString tree = folder + u"/RvWinUPD"_s;
    QDir(tree).removeRecursively();
    // The system's figure is a running total that already includes the certificate script and
    // earlier downloads, so only the difference belongs to this run.
    const double cpuBefore = ChildCpuSeconds();
    QProcess process;
    // The client's normal output is dropped, while its errors still reach the terminal.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Taken before the process starts, so start-up and loading the catalogue are part of the time.
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral(PATCHWELL_CLI),
                  common + QStringList{u"--parallel-downloads"_s, QString::number(parallel),
                                       u"download"_s, u"windows"_s, u"--all"_s});
    // -1 waits without a time limit, as a large or slow run may take long. A client that cannot
    // start, crashes or exits non-zero gives -1 and leaves `cpu` unchanged.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "bench_parallel_downloads: patchwell-cli failed (%d)\n",
                     process.exitCode());
        return -1;
    }
    // Read before the files are checked, so the checks do not add to the time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = ChildCpuSeconds() - cpuBefore;
    for (int i = 0; i < count; ++i) {
        // One arg call fills both places of %2: package 0 is KB6000000/WIN10X6422H2/kb6000000.msu
        // under the tree.
        const QString file = u"%1/KB%2/WIN10X6422H2/kb%2.msu"_s.arg(tree).arg(6000000 + i);
        // A missing file has size 0 here, so one comparison catches both missing and short
        // packages.
        if (QFileInfo(file).size() != size) {
            std::fprintf(stderr, "bench_parallel_downloads: %s is missing or short\n",
                         qPrintable(file));
            return -1;
        }
    }
    // Gives the space back before the next run, which matters when the packages are held in
    // memory.
    QDir(tree).removeRecursively();
    return seconds;
}

} // namespace

// Starts one throttled server, writes a catalogue that points to it, and runs the client three
// times on that catalogue: one download at a time, several at a time, and several without the cap.
// The order matters, as the server's address goes into the catalogue and the cap is lifted only
// after both capped runs. A failed step ends the program with 1.
int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::stoi(argv[1]) : 8;
    // The shift turns megabytes into bytes: 64 becomes 67,108,864. The rate below is converted the
    // same way, to bytes per second.
    const std::int64_t size = (argc > 2 ? std::stoll(argv[2]) : 64) << 20;
    const std::int64_t rate = (argc > 3 ? std::stoll(argv[3]) : 20) << 20;
    const int parallel = argc > 4 ? std::stoi(argv[4]) : 4;

    // The packages go to memory where the system offers a folder there, so that the figure
    // is of the transfers and not of this machine's disk (each package is flushed to it).
    const bool inMemory = QFileInfo(u"/dev/shm"_s).isDir() && QFileInfo(u"/dev/shm"_s).isWritable();
    // The X's are replaced by a unique suffix, and the folder with everything in it is removed
    // when main returns.
    QTemporaryDir root(inMemory ? u"/dev/shm/bench_parallel_downloads-XXXXXX"_s
                                : QDir::tempPath() + u"/bench_parallel_downloads-XXXXXX"_s);
    const QString certFolder = root.filePath(u"cert"_s);
    if (QProcess::execute(u"bash"_s, {QStringLiteral(PATCHWELL_SOURCE_DIR "/scripts/make-cert"),
                                      certFolder}) != 0) {
        std::fprintf(stderr, "bench_parallel_downloads: scripts/make-cert failed\n");
        return 1;
    }
    ConsoleServerOptions serverOptions;
    serverOptions.certFile = (certFolder + u"/server.crt"_s).toStdString();
    serverOptions.keyFile = (certFolder + u"/server.key"_s).toStdString();
    serverOptions.scrambleKey = Settings::DefaultKey();
    // The catalogue's URLs carry no query, so the package length and the speed cap are set here,
    // by path prefix.
    serverOptions.misbehaviour = {
        {"/packages/bench/", "size=" + std::to_string(size) + "&throttle=" + std::to_string(rate)}};
    ConsoleServer server(serverOptions);
    if (!server.Start()) {
        std::fprintf(stderr, "bench_parallel_downloads: %s\n", server.Error().c_str());
        return 1;
    }

    // The catalogue is scrambled with the same default key that the server was given.
    Settings settings;
    settings.programFolder = root.filePath(u"program"_s);
    settings.key = Settings::DefaultKey();
    // Write does not create folders, so this must come before WriteCatalogue.
    QDir().mkpath(settings.programFolder);
    if (!WriteCatalogue(settings, server.BaseUrl(), count, size)) {
        std::fprintf(stderr, "bench_parallel_downloads: cannot write the catalogue\n");
        return 1;
    }
    // Shared by the three runs, which therefore differ only in the parallel count and the server's
    // cap. The paths lie under the temporary root, away from a real installation.
    const QStringList common{u"--program-folder"_s, settings.programFolder,
                             u"--plain-folder"_s,   root.filePath(u"plain"_s),
                             u"--registry"_s,       root.filePath(u"registry.ini"_s),
                             u"--server"_s,         QString::fromStdString(server.Authority()),
                             u"--ca-file"_s,        certFolder + u"/ca.crt"_s};

    std::printf("bench_parallel_downloads: %d packages of %lld MB, HTTPS on loopback, each "
                "connection at most %lld MB/s; the whole patchwell-cli process; packages in %s\n",
                count, static_cast<long long>(size >> 20), static_cast<long long>(rate >> 20),
                qPrintable(root.path()));
    double cpu = 0;
    const double one = Download(settings.programFolder, common, 1, count, size, cpu);
    if (one < 0)
        return 1;
    // The floor is the total bytes over the rate of one connection: by default 8 * 64 / 20 = 25.6
    // s.
    std::printf("--parallel-downloads 1  %7.2f s  (floor %.2f s; process CPU %.2f s)\n", one,
                static_cast<double>(count * size) / static_cast<double>(rate), cpu);
    // With four connections the floor drops to 25.6 / 4 = 6.4 s, so the default ratio can come
    // near 4 but not pass it by much.
    const double several = Download(settings.programFolder, common, parallel, count, size, cpu);
    if (several < 0)
        return 1;
    std::printf("--parallel-downloads %d  %7.2f s  (floor %.2f s; process CPU %.2f s)\n", parallel,
                several, static_cast<double>(count * size) / static_cast<double>(rate * parallel),
                cpu);
    std::printf("ratio                   %7.2f x faster (goal: at least 3)\n", one / several);

    // The same run without the cap: what this machine moves at most, which bounds the
    // ratio when it is below `parallel` times the cap.
    server.SetMisbehaviour({{"/packages/bench/", "size=" + std::to_string(size)}});
    // Uses the same parallel count as the run before, so that only the cap differs.
    const double uncapped = Download(settings.programFolder, common, parallel, count, size, cpu);
    if (uncapped < 0)
        return 1;
    const double megabytes = static_cast<double>(count * size) / (1 << 20);
    // By default the capped run needs 20 * 4 = 80 MB/s. If the uncapped speed is close to that,
    // the machine and not the client limits the ratio.
    std::printf("without the cap         %7.2f s  (%.0f MB/s; the capped run needs %lld MB/s)\n",
                uncapped, megabytes / uncapped, static_cast<long long>((rate >> 20) * parallel));
    // The exit status tells only whether the runs worked; a ratio below the printed goal still
    // returns 0.
    return 0;
}
