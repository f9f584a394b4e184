// Throughput of DownloadFile against the curl command line, fetching the same URL from
// the sample console server on loopback, over HTTP and over HTTPS.
//   bench_download [BYTES]   (default 1 GiB)

#include "ConsoleServer.h"
#include "engine/EngineObserver.h"
#include "platform/Settings.h"
#include "transfer/DownloadFile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Also the divisor for the average number of progress updates, so it must not be zero.
constexpr int kRounds = 3;

// Counts what a dialog would draw, so the cost of reporting is part of the figure.
class CountingObserver final : public EngineObserver
{
public:
    // Atomic, so the count holds whichever thread reports the progress.
    std::atomic<long> updates{0};

    void TransferProgress(std::int64_t, std::int64_t) override { ++updates; }
    void TransferFailed(const TransferFailure& failure) override
    {
        std::fprintf(stderr, "transfer failed: %s\n", qPrintable(failure.reason));
    }
};

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Times one run in seconds; negative on failure.
template <typename Run> double Time(Run run)
{
    // The clock covers the size check inside the run as well as the transfer. A failed run returns
    // -1, whatever time it took, and KeepBest recognises it by the sign.
    const auto start = std::chrono::steady_clock::now();
    if (!run())
        return -1;
    return Seconds(std::chrono::steady_clock::now() - start);
}

// Keeps the best time; a failure sticks.
void KeepBest(double& best, double seconds)
{
    // Zero means no round yet. Times 2.1, 1.9, 2.4 leave 1.9; after a -1 the value is neither zero
    // nor positive, so a later good time cannot replace it.
    if (best == 0 || seconds < 0 || (best > 0 && seconds < best))
        best = seconds;
}

} // namespace

// Makes certificates, then runs the same contest twice, first over HTTP and then over HTTPS, with
// a new server for each scheme. A scheme that fails is reported and the next one still runs, but
// the exit status becomes 1; a failure to make certificates or start a server ends the program at
// once.
int main(int argc, char** argv)
{
    const std::int64_t bytes = argc > 1 ? std::stoll(argv[1]) : (1LL << 30);
    QTemporaryDir folder;
    const QString certFolder = folder.path() + u"/cert"_s;
    if (QProcess::execute(u"bash"_s, {QStringLiteral(PATCHWELL_SOURCE_DIR "/scripts/make-cert"),
                                      certFolder}) != 0) {
        std::fprintf(stderr, "bench_download: scripts/make-cert failed\n");
        return 1;
    }
    const QString caFile = certFolder + u"/ca.crt"_s;
    const QString target = folder.path() + u"/package.bin"_s;
    // The query tells the server how long a package to send, and the same number is what both
    // clients' files are checked against.
    const std::string path = "/packages/bench/package.bin?size=" + std::to_string(bytes);

    std::printf("bench_download: %lld bytes, best of %d rounds each\n",
                static_cast<long long>(bytes), kRounds);
    bool allOk = true;
    for (const bool secure : {false, true}) {
        ConsoleServerOptions options;
        if (secure) {
            options.certFile = (certFolder + u"/server.crt"_s).toStdString();
            options.keyFile = (certFolder + u"/server.key"_s).toStdString();
        }
        options.scrambleKey = Settings::DefaultKey();
        // Lives for one pass of the loop, so the HTTP server is gone before the HTTPS one starts.
        ConsoleServer server(options);
        if (!server.Start()) {
            std::fprintf(stderr, "bench_download: %s\n", server.Error().c_str());
            return 1;
        }
        const QString url = QString::fromStdString(server.BaseUrl() + path);

        // Declared before the context that is built on it, so it is destroyed after it.
        CountingObserver observer;
        DownloadContext context(observer);
        context.options.caFile = caFile;
        // --fail turns an HTTP error into a non-zero exit code, and --noproxy with * keeps a proxy
        // set in the environment out of the loopback transfer.
        QStringList curlArguments{u"--silent"_s, u"--fail"_s,   u"--noproxy"_s,
                                  u"*"_s,        u"--output"_s, target};
        if (secure)
            curlArguments << u"--cacert"_s << caFile;
        curlArguments << url;

        // Alternating rounds, so that a change in the machine's load hits both alike.
        double ours = 0;
        double reference = 0;
        for (int round = 0; round < kRounds && ours >= 0 && reference >= 0; ++round) {
            // Both clients start without a target file, so neither can resume or pass the size
            // check on the other's leftover.
            QFile::remove(target);
            // A round counts only if the result is Downloaded and the file has the full length;
            // otherwise its time becomes -1 and the loop ends after this round.
            KeepBest(ours, Time([&] {
                         return DownloadFile(context, url, target, bytes) ==
                                    DownloadResult::Downloaded &&
                                QFile(target).size() == bytes;
                     }));
            QFile::remove(target);
            KeepBest(reference, Time([&] {
                         return QProcess::execute(u"curl"_s, curlArguments) == 0 &&
                                QFile(target).size() == bytes;
                     }));
        }
        QFile::remove(target);
        // The observer is shared by the rounds of one scheme, so the total is divided to give the
        // updates of one download.
        const long updates = observer.updates / kRounds;

        const char* scheme = secure ? "HTTPS" : "HTTP";
        if (ours <= 0 || reference <= 0) {
            std::printf("%-5s  failed (DownloadFile %s, curl %s)\n", scheme,
                        ours > 0 ? "ok" : "failed", reference > 0 ? "ok" : "failed");
            allOk = false;
            continue;
        }
        const double megabytes = static_cast<double>(bytes) / 1048576.0;
        // The ratio is curl's time over ours, so above 1 means DownloadFile is faster. With the
        // default 1024 MB, 2 s gives 512 MB/s; if curl takes 1 s, the ratio is 0.50.
        std::printf("%-5s  DownloadFile %8.1f MB/s (%ld progress updates)   curl %8.1f MB/s   "
                    "ratio %.2f\n",
                    scheme, megabytes / ours, updates, megabytes / reference, reference / ours);
    }
    return allOk ? 0 : 1;
}
