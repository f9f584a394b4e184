/*
 * Keeps a log of runs in the program folder, one JSON object a line, and holds down its growth.
 * AppendToHistory adds a line while the log stays within foldBytes; past that it reads the whole
 * log and Fold rewrites it, with older runs summed up by month. ReadHistory returns runs and
 * summaries alike.
 */
#include "model/RunHistory.h"

#include "platform/OwnFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <map>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kLockName = ".history-lock";
// What folding keeps whole: the newest runs, up to this share of the limit.
constexpr std::int64_t kKeptShareDivisor = 2;
// What a month's summary adds up: a run's numbers, and the lengths of its lists (what
// was added, repaired, pruned, each failure), which a summary keeps as numbers.
constexpr const char* kCounts[] = {"downloaded", "present",  "failed", "bytes",
                                   "added",      "repaired", "pruned", "failures"};

QString Name()
{
    return QString::fromLatin1(kHistoryFileName);
}

std::vector<QJsonObject> Lines(const QByteArray& bytes)
{
    std::vector<QJsonObject> lines;
    // Text that is no JSON object is skipped, such as the empty piece after the last newline. A
    // later Fold therefore drops broken lines for good.
    for (const QByteArray& line : bytes.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            lines.push_back(document.object());
    }
    return lines;
}

QByteArray LineOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The runs beyond what stays whole, as one summary a month (with the summaries already
// there), then the newest runs as they were.
QByteArray Fold(const std::vector<QJsonObject>& lines, std::int64_t keepBytes)
{
    std::size_t firstKept = lines.size();
    std::int64_t kept = 0;
    while (firstKept > 0) {
        const std::int64_t size = LineOf(lines[firstKept - 1]).size();
        // Stops at the first run, going back, that does not fit: with 1000 bytes to keep and lines
        // of 400, 500 and 300, two stay. A newest run too big on its own is folded as well.
        if (kept + size > keepBytes)
            break;
        kept += size;
        --firstKept;
    }
    std::map<QString, QJsonObject> months;
    for (std::size_t i = 0; i < firstKept; ++i) {
        const QJsonObject& line = lines[i];
        const bool summary = line[u"command"_s].toString() == u"summary"_s;
        // A start of "2024-05-17T..." gives "2024-05". The map sorts by this text, so summaries
        // are written oldest month first.
        const QString month =
            summary ? line[u"month"_s].toString() : line[u"start"_s].toString().left(7);
        QJsonObject& folded = months[month];
        folded[u"command"_s] = u"summary"_s;
        folded[u"month"_s] = month;
        folded[u"runs"_s] =
            folded[u"runs"_s].toInteger() + (summary ? line[u"runs"_s].toInteger() : 1);
        for (const char* count : kCounts) {
            const QString key = QString::fromLatin1(count);
            const QJsonValue value = line[key];
            // A run's list adds its length, a summary's number adds itself, and a missing key adds
            // 0, so folding a summary again keeps its counts.
            const qint64 add = value.isArray() ? value.toArray().size() : value.toInteger();
            folded[key] = folded[key].toInteger() + add;
        }
        if (!summary && !line[u"ok"_s].toBool(true))
            folded[u"failedRuns"_s] = folded[u"failedRuns"_s].toInteger() + 1;
        else if (summary)
            folded[u"failedRuns"_s] =
                folded[u"failedRuns"_s].toInteger() + line[u"failedRuns"_s].toInteger();
    }
    QByteArray bytes;
    for (const auto& [month, folded] : months)
        bytes += LineOf(folded);
    for (std::size_t i = firstKept; i < lines.size(); ++i)
        bytes += LineOf(lines[i]);
    return bytes;
}

} // namespace

Error AppendToHistory(const QString& programFolder, const QJsonObject& run, std::int64_t foldBytes)
{
    const auto opened = SafeFolder::Open(programFolder);
    if (!opened)
        return opened.Failure();
    const SafeFolder& folder = *opened;
    // Appends and folds of runs side by side take turns.
    const Result<FileDescriptor> lock = LockOwnFile(folder, QString::fromLatin1(kLockName));
    if (!lock)
        return lock.Failure();
    const QByteArray line = LineOf(run);
    const std::optional<std::int64_t> size = OwnFileSize(folder, Name());
    // Still under the lock, so no other append changes the size between this test and the write.
    // An unknown size also takes the plain append.
    if (!size || *size + line.size() <= foldBytes)
        return AppendOwnFile(folder, Name(), line);
    const Result<QByteArray> bytes = ReadOwnFile(folder, Name());
    if (!bytes)
        return bytes.Failure();
    std::vector<QJsonObject> lines = Lines(*bytes);
    lines.push_back(run);
    // Keeping only half the limit whole leaves room for further appends before the next fold; the
    // summaries come on top of that half.
    return ReplaceOwnFile(folder, Name(), Fold(lines, foldBytes / kKeptShareDivisor));
}

Result<std::vector<QJsonObject>> ReadHistory(const QString& programFolder)
{
    const auto opened = SafeFolder::Open(programFolder);
    // A folder that cannot be opened reads as an empty history, while a log that cannot be read is
    // an error.
    if (!opened)
        return std::vector<QJsonObject>();
    const SafeFolder& folder = *opened;
    const Result<QByteArray> bytes = ReadOwnFile(folder, Name());
    if (!bytes)
        return bytes.Failure();
    return Lines(*bytes);
}

} // namespace patchwell
