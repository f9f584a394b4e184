#include "cli/CliText.h"

#include "catalogue/NumberedRows.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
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

QString DurationText(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(0, seconds);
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
    return u"downloaded %1, failed %2, %3 in %4"_s.arg(downloaded)
        .arg(failed)
        .arg(ByteText(bytes), DurationText((elapsedMs + 500) / 1000));
}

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

} // namespace patchwell
