/*
 * Turns the engine's numbers and problem records into the sentences shown to the user. The
 * functions keep no state, and the larger texts are built from the smaller ones: ByteText and
 * DurationText supply the sizes and times inside the rate, summary, space and progress lines.
 */
#include "engine/EngineTexts.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kStatusChars = 99; // the status line's buffer of 100 characters

} // namespace

QString ProblemMessage(const LoadProblem& problem)
{
    switch (problem.kind) {
    case LoadProblem::Kind::PlainCopyNotWritten:
        return u"Cannot write the plain copy \"%1\": %2"_s.arg(problem.path, problem.detail);
    case LoadProblem::Kind::DatabaseRefused:
        // The database is named by detail here; path is not used.
        return u"Cannot use the database %1; remove what stands there and fetch again."_s.arg(
            problem.detail);
    case LoadProblem::Kind::DatabaseNotText:
        return problem.detail;
    case LoadProblem::Kind::SizesNotSaved:
        return u"Cannot save the package sizes in \"%1\": %2"_s.arg(problem.path, problem.detail);
    case LoadProblem::Kind::NothingToImport:
        return u"There is no patch list to import yet: choose a file with \"...\", or load "
               u"\"Load From DB\" first."_s;
    case LoadProblem::Kind::ImportUnreadable:
        return u"Cannot read the file \"%1\"."_s.arg(problem.path);
    case LoadProblem::Kind::PackageFoldersUnreadable:
        return problem.detail;
    }
    // A kind without a case above still shows its detail.
    return problem.detail;
}

QString PackageLabel(const PackageRow& row)
{
    // A third-party row has no bit: no empty word, no double space.
    QStringList words;
    for (const QString& word : {row.kbArticle, row.osVersion, row.osBit}) {
        if (!word.trimmed().isEmpty())
            words.append(word.trimmed());
    }
    return words.join(u' ');
}

QString DownloadingStatus(const QStringList& labels)
{
    const QString text = labels.size() == 1
                             ? u"Downloading %1 package..."_s.arg(labels.front())
                             : u"Downloading %1 packages..."_s.arg(labels.join(u", "_s));
    if (text.size() <= kStatusChars)
        return text;
    // Cut at a word, and say that it was cut.
    const QString ellipsis = u"..."_s;
    // Takes one character more than the 96 that fit before the dots. If that extra character is a
    // space, the word ending just before it is kept whole; if there is no space to cut at, the
    // next step drops it again.
    QString cut = text.left(kStatusChars - ellipsis.size() + 1);
    const qsizetype space = cut.lastIndexOf(u' ');
    cut.truncate(space > 0 ? space : cut.size() - 1);
    // A cut between two labels leaves the comma of the list, which would otherwise stand before
    // the dots.
    while (cut.endsWith(u',') || cut.endsWith(u' '))
        cut.chop(1);
    return cut + ellipsis;
}

QString DurationText(std::int64_t seconds)
{
    // A negative time shows as "0:00".
    seconds = std::max<std::int64_t>(0, seconds);
    const std::int64_t hours = seconds / 3600;
    // Minutes within the hour: 3723 seconds are 62 minutes, so 2 here, and the text is "1:02:03".
    // Minutes are padded to two digits only when hours stand before them.
    const std::int64_t minutes = seconds / 60 % 60;
    const QString tail = u"%1"_s.arg(seconds % 60, 2, 10, QChar(u'0'));
    if (hours > 0)
        return u"%1:%2:"_s.arg(hours).arg(minutes, 2, 10, QChar(u'0')) + tail;
    return u"%1:"_s.arg(minutes) + tail;
}

QString ByteText(std::int64_t bytes)
{
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return u"%1 B"_s.arg(bytes);
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so sizes beyond it grow in TB instead of reading past the array.
    // 12700 bytes are divided once and give "12.4 kB".
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QLatin1StringView(units[unit]);
}

QString RateText(std::int64_t bytes, std::int64_t elapsedMs, std::int64_t remaining)
{
    if (bytes <= 0 || elapsedMs <= 0)
        return {};
    // Computed as double, so that a large byte count times 1000 cannot overflow. 5000000 bytes in
    // 2000 ms are 2500000 a second, shown as "2.4 MB/s"; with 30000000 remaining, "0:12 left"
    // follows. The check above keeps the rate over zero for the division below.
    const double perSecond = static_cast<double>(bytes) * 1000 / static_cast<double>(elapsedMs);
    QString text = ByteText(static_cast<std::int64_t>(perSecond)) + u"/s"_s;
    if (remaining >= 0) {
        // Rounded up: "0:00 left" only once nothing is left.
        const auto seconds =
            static_cast<std::int64_t>(std::ceil(static_cast<double>(remaining) / perSecond));
        text += u' ' + DurationText(seconds) + u" left"_s;
    }
    return text;
}

QString RunSummaryText(int downloaded, int failed, std::int64_t bytes, std::int64_t elapsedMs)
{
    // Adding 500 rounds to the nearest second: 1499 ms count as 1, 1500 ms as 2.
    return u"downloaded %1, failed %2, %3 in %4"_s.arg(downloaded)
        .arg(failed)
        .arg(ByteText(bytes), DurationText((elapsedMs + 500) / 1000));
}

QString CheckedText(int packages, std::int64_t knownBytes, int unknownSizes)
{
    const QString checked = u"%1 checked, "_s.arg(packages);
    if (unknownSizes <= 0)
        return checked + ByteText(knownBytes);
    // With no size known at all, the byte sum is left out rather than shown as a misleading "0 B".
    if (unknownSizes >= packages)
        return checked + (packages == 1 ? u"size unknown"_s : u"sizes unknown"_s);
    return checked + u"%1 + %2 of unknown size"_s.arg(ByteText(knownBytes)).arg(unknownSizes);
}

QString FreeSpaceText(std::int64_t bytes)
{
    return u"%1 free for %2"_s.arg(ByteText(bytes), QLatin1StringView(kPackageTreeFolder));
}

QString TooLittleSpaceText(std::int64_t needed, std::int64_t free)
{
    return u"The checked packages need %1, but only %2 is free for %3. Download them anyway?"_s.arg(
        ByteText(needed), ByteText(free), QLatin1StringView(kPackageTreeFolder));
}

QString RunStatusText(int started, int packages, std::int64_t received, std::int64_t total)
{
    const QString package = u"Package %1 of %2, "_s.arg(started).arg(packages);
    if (total < 0)
        return package + ByteText(received);
    // Received bytes are capped at the total, so the line never claims more than the whole. A
    // total of zero counts as known; only a negative one means unknown.
    return package + u"%1 of %2"_s.arg(ByteText(std::min(received, total)), ByteText(total));
}

} // namespace patchwell
