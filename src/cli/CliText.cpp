/*
 * Turns catalogue texts, run counters and list rows into what the terminal, the TSV rows and the
 * JSON output carry. Text bound for a terminal passes one test, NeedsEscape, shared by two loops:
 * AppendShown for UTF-16, and AppendShownLatin1, which writes UTF-8 directly. Their switches must
 * stay in step, or the two forms of the same text would differ. RowsAsJson leaves texts unescaped
 * and only strips the user information from the URL. Nothing here keeps state between calls except
 * constant tables, so the functions can be called in any order.
 */
#include "cli/CliText.h"

#include "catalogue/NumberedRows.h"
#include "platform/HttpClient.h"

#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The JSON names of the eleven list columns, in column order; an empty name is a column
// the catalogue does not fill.
const QStringList& ColumnNames(CatalogueKind kind)
{
    // RowsAsJson pairs these names with a row's texts by position, so a name added or moved here
    // renames the members after it. Each kind but ThirdParty, an import included, takes this list.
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
constexpr char kHex[] = "0123456789abcdef";
constexpr qsizetype kBytesColumn = 10;

// True for C0 controls, DEL and the C1 controls, the line and paragraph separators, and the
// bidirectional marks, embeddings, overrides and isolates, which a terminal could obey instead of
// showing. Within Latin-1 only the first two ranges can match.
bool NeedsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
           c == 0x200f || c == 0x061c;
}

} // namespace

void AppendShown(QString& out, QStringView text)
{
    qsizetype plain = 0; // start of the run not yet appended
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!NeedsEscape(c))
            continue;
        // The run before the escaped character goes out in one piece. For "ab", a tab and "c", the
        // tab at index 2 appends "ab" and moves plain to 3; "c" follows after the loop.
        out += text.mid(plain, i - plain);
        plain = i + 1;
        switch (c) {
        case u'\t':
            out += u"\\t"_s;
            break;
        case u'\n':
            out += u"\\n"_s;
            break;
        case u'\r':
            out += u"\\r"_s;
            break;
        default:
            if (c <= 0xff) {
                out += u"\\x"_s;
                out += QLatin1Char(kHex[c >> 4]);
                out += QLatin1Char(kHex[c & 0xf]);
            } else {
                out += u"\\u"_s;
                // Four digits, highest first: U+202E gives 2, 0, 2 and e.
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += QLatin1Char(kHex[(c >> shift) & 0xf]);
            }
        }
    }
    out += text.mid(plain);
}

void AppendShownUtf8(QByteArray& out, QAnyStringView text)
{
    if (text.isEmpty())
        return;
    text.visit([&out](auto view) {
        if constexpr (std::is_same_v<decltype(view), QLatin1StringView>)
            AppendShownLatin1(out, view);
        else // rare in a catalogue: through the text's own escaping and Qt's encoder
            out += ShownText(QAnyStringView(view).toString()).toUtf8();
    });
}

void AppendShownLatin1(QByteArray& out, QLatin1StringView text)
{
    // Latin-1 needs no decoder: each character is one byte, or two in UTF-8.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = text.size();
    qsizetype plain = 0; // start of the ASCII run not yet appended
    // Also steps over the character at `end`, which the loop writes itself, escaped or as two
    // bytes.
    const auto flush = [&](qsizetype end) {
        out.append(reinterpret_cast<const char*>(bytes + plain), end - plain);
        plain = end + 1;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7f)
            continue;
        flush(i);
        if (!NeedsEscape(c)) {
            // What reaches this point is 0xa0 or above, two bytes in UTF-8: 0xe9 becomes 0xc3
            // 0xa9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
            continue;
        }
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    flush(size);
}

QString ShownText(QStringView text)
{
    QString out;
    AppendShown(out, text);
    return out;
}

QStringList ShownCells(const QStringList& texts, qsizetype urlColumn)
{
    QStringList shown;
    shown.reserve(texts.size());
    for (qsizetype column = 0; column < texts.size(); ++column)
        shown.append(
            ShownText(column == urlColumn ? WithoutUserInfo(texts[column]) : texts[column]));
    return shown;
}

QString RunProgressText(const RunProgress& progress, int width)
{
    // One column stays free so that the terminal does not wrap; a width of 0 or 1 leaves no room
    // and gives an empty line.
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
        // The 1 is the joining space. The first part that does not fit ends the list, so the rate
        // is not shown in place of bytes that were too long.
        if (parts.join(u' ').size() + 1 + part.size() > room)
            break;
        parts.append(part);
    }
    QString line = parts.join(u' ');
    constexpr int kShortestBar = 8;
    constexpr int kLongestBar = 30;
    const int left = room - static_cast<int>(line.size()) - 1;
    // The 2 is for the brackets. A run that expects 0 bytes gets no bar, which also keeps the
    // division below from dividing by zero.
    if (progress.expected > 0 && left >= kShortestBar + 2) {
        // The name may claim only what the shortest bar leaves. With left = 40 and a name of 12,
        // name is 13 with its space and the bar gets 40 - 13 - 2 = 25 cells; with left = 12, name
        // is cut to 2 and the bar keeps 8.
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
    // Under 4 characters there is no room for even one letter before the dots.
    if (!progress.underWay.isEmpty() && nameRoom >= 4) {
        line += u' ';
        line += progress.underWay.size() <= nameRoom
                    ? progress.underWay
                    : progress.underWay.left(nameRoom - 3) + u"..."_s;
    }
    // Cuts the counter itself on a terminal narrower than it.
    return line.left(room);
}

QJsonArray RowsAsJson(const std::vector<NumberedRows>& listed, CatalogueKind kind)
{
    const QStringList& names = ColumnNames(kind);
    QJsonArray array;
    for (const NumberedRows& rows : listed) {
        for (qsizetype row = 0; row < rows.RowCount(); ++row) {
            const QStringList texts = rows.RowTexts(row);
            QJsonObject object;
            object.insert(u"id"_s, rows.Id(row).ToText());
            object.insert(names[kSerialColumn], rows.Number(row));
            // Starts after the serial, which was inserted as a number above, and stops at the
            // shorter list, so a row with fewer texts simply lacks the last members.
            for (qsizetype column = kSerialColumn + 1;
                 column < names.size() && column < texts.size(); ++column) {
                if (names[column].isEmpty())
                    continue;
                const QString text =
                    column == NumberedRows::kUrl ? WithoutUserInfo(texts[column]) : texts[column];
                bool whole = false;
                // Only the byte size is tried as a number; a text that does not parse leaves
                // `whole` false and is inserted as it stands.
                const qlonglong number = column == kBytesColumn ? text.toLongLong(&whole) : 0;
                // Whole numbers below 2^53 survive a JSON reader's double exactly.
                if (whole && std::llabs(number) < (qlonglong(1) << 53))
                    object.insert(names[column], number);
                else
                    object.insert(names[column], text);
            }
            array.append(object);
        }
    }
    return array;
}

QString RunSummaryLine(const RunCounts& counts, std::int64_t elapsedMs)
{
    // Adding 500 rounds to the nearest second: 3499 ms counts as 3 and 3500 ms as 4.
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
