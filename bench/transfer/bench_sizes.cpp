// Size queries against the sample console server over HTTPS, each answered after a set
// latency: one QueryRemoteSize at a time against QueryRemoteSizes side by side.
//   bench_sizes [COUNT [LATENCY_MS]]   (default 1000 packages, 20 ms)

#include "ConsoleServer.h"
#include "platform/Settings.h"
#include "transfer/RemoteSize.h"
#include "transfer/RemoteSizeBatch.h"

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int latency = argc > 2 ? std::stoi(argv[2]) : 20;
    QTemporaryDir folder;
    const QString certFolder = folder.path() + u"/cert"_s;
    if (QProcess::execute(u"bash"_s, {QStringLiteral(PATCHWELL_SOURCE_DIR "/scripts/make-cert"),
                                      certFolder}) != 0) {
        std::fprintf(stderr, "bench_sizes: scripts/make-cert failed\n");
        return 1;
    }
    ConsoleServerOptions serverOptions;
    serverOptions.certFile = (certFolder + u"/server.crt"_s).toStdString();
    serverOptions.keyFile = (certFolder + u"/server.key"_s).toStdString();
    serverOptions.scrambleKey = Settings::DefaultKey();
    ConsoleServer server(serverOptions);
    if (!server.Start()) {
        std::fprintf(stderr, "bench_sizes: %s\n", server.Error().c_str());
        return 1;
    }
    TransferOptions options;
    options.caFile = certFolder + u"/ca.crt"_s;

    std::vector<SizeQuery> queries;
    std::vector<std::int64_t> sizes;
    for (int i = 0; i < count; ++i) {
        sizes.push_back(100000 + i);
        queries.push_back({QString::fromStdString(
            server.BaseUrl() + "/packages/bench/p" + std::to_string(i) +
            ".msu?size=" + std::to_string(sizes.back()) + "&latency=" + std::to_string(latency))});
    }
    std::printf("bench_sizes: %d uncached sizes, server latency %d ms, HTTPS on loopback\n", count,
                latency);

    int wrong = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        wrong +=
            QueryRemoteSize(queries[static_cast<std::size_t>(i)].front(), options).ValueOr(0) !=
            sizes[static_cast<std::size_t>(i)];
    }
    const double serial = SecondsSince(start);

    const HttpBatchLimits limits;
    start = std::chrono::steady_clock::now();
    QueryRemoteSizes(
        queries,
        [&](std::size_t index, std::int64_t size, const QString&) {
            wrong += size != sizes[index];
        },
        options, {}, nullptr, limits);
    const double batch = SecondsSince(start);

    std::printf("one at a time      %7.2f s  (floor %.2f s)\n", serial, count * latency / 1000.0);
    std::printf("side by side       %7.2f s  (%d in flight, %d per host)\n", batch, limits.inFlight,
                limits.perHost);
    std::printf("ratio              %7.1f x faster\n", serial / batch);
    if (wrong != 0)
        std::printf("WRONG: %d sizes differ from what the server announced\n", wrong);
    return wrong == 0 ? 0 : 1;
}
