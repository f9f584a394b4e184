// Growth of the size cache: storing N sizes learnt by a cold load and writing them out
// (with the periodic writes a long load makes), N = 2,000 and 20,000, on top of a server
// size list of N entries. Linear growth gives a ratio of 10.
//   bench_size_cache [SMALL [LARGE]]

#include "catalogue/PatchSizeCache.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

constexpr int kRounds = 3;

// Seconds for one cold load's worth of stores and flushes; negative on failure.
double StoreAndFlush(const QString& folder, int count)
{
    const QString path = folder + u"/PatchSize.ini"_s;
    QFile::remove(path);
    {
        QFile list(path);
        if (!list.open(QIODevice::WriteOnly))
            return -1;
        for (int i = 0; i < count; ++i)
            list.write("[KB" + QByteArray::number(i) +
                       "]\r\nWIN10X6422H2=" + QByteArray::number(1000000 + i) + "\r\n");
    }
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    {
        PatchSizeCache cache(path);
        for (int i = 0; i < count; ++i) {
            std::int64_t size = 0;
            QString text;
            const QString section = u"KB%1"_s.arg(i);
            cache.Lookup(section, u"WIN1022H2", size, text);
            ok = cache.Store(section, u"WIN1022H2"_s, 2000000 + i) && ok;
        }
        ok = cache.Flush() && ok;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1;
}

double Best(const QString& folder, int count)
{
    double best = -1;
    for (int round = 0; round < kRounds; ++round) {
        const double seconds = StoreAndFlush(folder, count);
        if (seconds < 0)
            return -1;
        if (best < 0 || seconds < best)
            best = seconds;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int small = argc > 1 ? std::stoi(argv[1]) : 2000;
    const int large = argc > 2 ? std::stoi(argv[2]) : 20000;
    QTemporaryDir folder;
    std::printf("bench_size_cache: look up, store and write N new sizes beside a size list of N "
                "entries, best of %d\n",
                kRounds);
    const double smallSeconds = Best(folder.path(), small);
    const double largeSeconds = Best(folder.path(), large);
    if (smallSeconds < 0 || largeSeconds < 0) {
        std::printf("failed: the size cache could not be written\n");
        return 1;
    }
    std::printf("N = %6d        %8.1f ms\n", small, smallSeconds * 1000);
    std::printf("N = %6d        %8.1f ms\n", large, largeSeconds * 1000);
    std::printf("ratio           %8.1f  (linear: %.0f)\n", largeSeconds / smallSeconds,
                double(large) / small);
    return 0;
}
