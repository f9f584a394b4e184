#include "cli/CliText.h"

#include "catalogue/NumberedRows.h"

#include <QJsonObject>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The JSON names of the eleven list columns, in column order; an empty name is a column
// the catalogue does not fill.
const QStringList& ColumnNames(CatalogueKind kind)
{
    static const QStringList windows = {u"serial"_s,    u"osBit"_s,        u"osVersion"_s,
                                        u"kbArticle"_s, u"mark"_s,         u"severity"_s,
                                        u"fileSize"_s,  u"msBulletin"_s,   u"description"_s,
                                        u"url"_s,       u"fileSizeBytes"_s};
    static const QStringList thirdParty = {u"serial"_s,   QString(),         u"application"_s,
                                           u"update"_s,   u"mark"_s,         u"severity"_s,
                                           u"fileSize"_s, u"advisory"_s,     u"description"_s,
                                           u"url"_s,      u"fileSizeBytes"_s};
    return kind == CatalogueKind::ThirdParty ? thirdParty : windows;
}

constexpr qsizetype kSerialColumn = 0;
constexpr qsizetype kBytesColumn = 10;

} // namespace

QString RunProgressText(const RunProgress& progress, int width)
{
    const int room = std::max(width - 1, 0);
    const QString counter = u"[%1/%2]"_s.arg(progress.ended).arg(progress.packages);
    const QString bytes = progress.expected >= 0 ? ByteText(progress.received) + u" of "_s +
                                                       ByteText(progress.expected)
                                                 : ByteText(progress.received);
    const QString rate = RateText(
        progress.rateBytes, progress.elapsedMs,
        progress.expected >= 0 ? std::max<std::int64_t>(0, progress.expected - progress.received)
                               : -1);
    // The parts that fit, most wanted first; the bar and the name take what is left.
    QStringList parts{counter};
    for (const QString& part : {bytes, rate}) {
        if (part.isEmpty())
            continue;
        if (parts.join(u' ').size() + 1 + part.size() > room)
            break;
        parts.append(part);
    }
    QString line = parts.join(u' ');
    constexpr int kShortestBar = 8;
    constexpr int kLongestBar = 30;
    const int left = room - static_cast<int>(line.size()) - 1;
    if (progress.expected > 0 && left >= kShortestBar + 2) {
        const int name = progress.underWay.isEmpty()
                             ? 0
                             : std::min<int>(static_cast<int>(progress.underWay.size()) + 1,
                                             std::max(0, left - kShortestBar - 2));
        const int inside = std::clamp(left - name - 2, kShortestBar, kLongestBar);
        const std::int64_t done =
            std::clamp<std::int64_t>(progress.received, 0, progress.expected) * inside /
            progress.expected;
        line += u" ["_s + QString(static_cast<qsizetype>(done), u'#') +
                QString(static_cast<qsizetype>(inside - done), u'.') + u']';
    }
    const int nameRoom = room - static_cast<int>(line.size()) - 1;
    if (!progress.underWay.isEmpty() && nameRoom >= 4) {
        line += u' ';
        line += progress.underWay.size() <= nameRoom
                    ? progress.underWay
                    : progress.underWay.left(nameRoom - 3) + u"..."_s;
    }
    return line.left(room);
}

QJsonArray RowsAsJson(const std::vector<QStringList>& rows, CatalogueKind kind)
{
    const QStringList& names = ColumnNames(kind);
    QJsonArray array;
    for (const QStringList& texts : rows) {
        QJsonObject object;
        object.insert(u"id"_s, PatchId::Of(NumberedRows::PackageOf(texts)).ToText());
        for (qsizetype column = 0; column < names.size() && column < texts.size(); ++column) {
            if (names[column].isEmpty())
                continue;
            const QString& text = texts[column];
            bool whole = false;
            const qlonglong number =
                column == kSerialColumn || column == kBytesColumn ? text.toLongLong(&whole) : 0;
            // Whole numbers below 2^53 survive a JSON reader's double exactly.
            if (whole && std::llabs(number) < (qlonglong(1) << 53))
                object.insert(names[column], number);
            else
                object.insert(names[column], text);
        }
        array.append(object);
    }
    return array;
}

QString RunSummaryLine(const RunCounts& counts, std::int64_t elapsedMs)
{
    QString line = u"downloaded %1, present %2, failed %3, %4 in %5"_s.arg(counts.downloaded)
                       .arg(counts.present)
                       .arg(counts.failed)
                       .arg(ByteText(counts.bytes), DurationText((elapsedMs + 500) / 1000));
    // A rejected package arrived whole: its bytes are not nothing, and not in the tree.
    if (counts.rejected > 0)
        line += u"; rejected %1, %2"_s.arg(counts.rejected).arg(ByteText(counts.rejectedBytes));
    return line;
}

} // namespace patchwell
