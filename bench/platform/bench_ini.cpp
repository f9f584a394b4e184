// 100,000 look-ups in a 20 MB INI file served from memory, against re-reading and
// re-parsing the file for each look-up (measured on a sample and scaled).
#include "platform/PrivateProfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace patchwell;

// Writes the sample file once, then times three things in turn: the first look-up, which includes
// reading and parsing, 100,000 further look-ups through the same call, and 20 rounds of opening,
// parsing and asking. A file that cannot be written or reopened ends the run with 1.
int main()
{
    constexpr int kSections = 20000;
    constexpr int kKeys = 12;
    constexpr int kLookups = 100000;
    constexpr int kRereadSample = 20;

    QTemporaryDir dir;
    const QString path = dir.filePath(u"Win10_1234Dec.ini"_s);
    {
        // The inner scope frees the text and closes the file, flushing it to disk, before its size
        // is read and the clock starts.
        QByteArray text;
        for (int s = 0; s < kSections; ++s) {
            text += "[KB" + QByteArray::number(5000000 + s) + "]\r\n";
            for (int k = 0; k < kKeys; ++k)
                text += "WIN10X64" + QByteArray::number(k) + "H2=https://download.example/d/" +
                        QByteArray(48, 'a' + k) + QByteArray::number(s) + ".msu\r\n";
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
    }
    const double megabytes = QFile(path).size() / 1048576.0;

    QElapsedTimer timer;
    timer.start();
    // The lengths of the values found are summed and printed, so the look-ups have a result that
    // is used.
    qint64 found = PrivateProfile::ReadString(path, u"KB5000000", u"WIN10X640H2", {}).size();
    const double firstSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    for (int i = 0; i < kLookups; ++i) {
        // 7919 shares no factor with 20000, so 20,000 steps visit every section once, in jumps: 0,
        // 7919, 15838, 3757. The largest product, about 792 million, still fits an int.
        const int s = (i * 7919) % kSections;
        // The file has these names in upper case, so matching regardless of case is part of the
        // measured cost.
        const QString section = u"kb"_s + QString::number(5000000 + s);
        const QString key = u"win10x64"_s + QString::number(i % kKeys) + u"h2"_s;
        found += PrivateProfile::ReadString(path, section, key, {}).size();
    }
    // The one parse belongs to the cost of serving from memory, so the final ratio compares whole
    // jobs.
    const double cachedSeconds = firstSeconds + timer.nsecsElapsed() / 1e9;
    const double lookupSeconds = cachedSeconds - firstSeconds;

    timer.restart();
    for (int i = 0; i < kRereadSample; ++i) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const auto document = IniDocument::Parse(file.readAll());
        found += document->Value(u"KB5000001", u"WIN10X641H2").value_or(QString()).size();
    }
    // Scaled from the sample: 20 rounds in 2 s are 0.1 s each, hence 10,000 s for 100,000
    // look-ups.
    const double rereadSeconds = timer.nsecsElapsed() / 1e9 / kRereadSample * kLookups;

    std::printf("file: %.1f MB, %d sections, %d look-ups (checksum %lld)\n", megabytes, kSections,
                kLookups, static_cast<long long>(found));
    std::printf("first look-up (read and parse): %.3f s\n", firstSeconds);
    std::printf("then served from memory: %.3f s (%.2f us per look-up)\n", lookupSeconds,
                lookupSeconds * 1e6 / kLookups);
    std::printf("re-reading per look-up (from %d samples): %.0f s\n", kRereadSample, rereadSeconds);
    std::printf("ratio re-read per look-up / parse once and serve from memory: %.0f\n",
                rereadSeconds / cachedSeconds);
    return 0;
}
