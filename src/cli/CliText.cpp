/*
 * Formats durations, sizes, rates and list rows for the terminal and for JSON. RateText and
 * RunSummaryText build on ByteText and DurationText, so units and rounding match in the progress
 * line and the summary. The functions keep no state beyond a constant table of column names.
 */
#include "cli/CliText.h"

#include <QJsonObject>

#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The JSON names of the eleven list columns, in column order.
const QStringList& ColumnNames()
{
    static const QStringList names = {u"serial"_s,    u"osBit"_s,        u"osVersion"_s,
                                      u"kbArticle"_s, u"mark"_s,         u"severity"_s,
                                      u"fileSize"_s,  u"msBulletin"_s,   u"description"_s,
                                      u"url"_s,       u"fileSizeBytes"_s};
    return names;
}

// These two indexes point into ColumnNames and have to move with it.
constexpr qsizetype kSerialColumn = 0;
constexpr qsizetype kBytesColumn = 10;

} // namespace

QString DurationText(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(0, seconds);
    // 3723 seconds split into 1, 2 and 3, giving "1:02:03"; 67 seconds give "1:07", with the
    // minutes unpadded when there are no hours.
    const std::int64_t hours = seconds / 3600;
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
    // 2621440 bytes are 2560 kB, then 2.5 MB. The second test stops at the last unit, so larger
    // counts stay in TB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QLatin1StringView(units[unit]);
}

QString RateText(std::int64_t bytes, std::int64_t elapsedMs, std::int64_t remaining)
{
    // Also keeps the divisions below away from zero.
    if (bytes <= 0 || elapsedMs <= 0)
        return {};
    // 3000 bytes in 2000 ms are 1500 a second, "1.5 kB/s"; with 4000 remaining, 2.67 seconds round
    // up to "0:03 left".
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
    // Adding 500 rounds to the nearest second: 1499 ms shows as 0:01, 1500 ms as 0:02.
    return u"downloaded %1, failed %2, %3 in %4"_s.arg(downloaded)
        .arg(failed)
        .arg(ByteText(bytes), DurationText((elapsedMs + 500) / 1000));
}

QJsonArray RowsAsJson(const std::vector<QStringList>& rows)
{
    QJsonArray array;
    for (const QStringList& texts : rows) {
        QJsonObject object;
        // A row shorter than the names yields fewer members, and texts beyond the named columns
        // are dropped.
        for (qsizetype column = 0; column < ColumnNames().size() && column < texts.size();
             ++column) {
            const QString& text = texts[column];
            bool whole = false;
            // Other columns are not parsed, so a version or article made of digits stays a string.
            // A serial or size that fails to parse, such as an empty one, is kept as text too.
            const qlonglong number =
                column == kSerialColumn || column == kBytesColumn ? text.toLongLong(&whole) : 0;
            // Whole numbers below 2^53 survive a JSON reader's double exactly.
            if (whole && std::llabs(number) < (qlonglong(1) << 53))
                object.insert(ColumnNames()[column], number);
            else
                object.insert(ColumnNames()[column], text);
        }
        array.append(object);
    }
    return array;
}

} // namespace patchwell
