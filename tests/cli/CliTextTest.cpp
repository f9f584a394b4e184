#include "cli/CliText.h"
#include "model/PackageTree.h"
#include "model/PatchId.h"

#include <QJsonObject>
#include <QJsonValue>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

TEST(CliText, RateAndTimeLeft)
{
    struct Case
    {
        std::int64_t bytes;
        std::int64_t elapsedMs;
        std::int64_t remaining;
        const char* expected;
    };
    constexpr std::int64_t kMiB = 1 << 20;
    const Case cases[] = {
        // 2.4 MiB a second, 28.8 MiB to go: twelve seconds.
        {std::int64_t(2.4 * kMiB) * 5, 5000, std::int64_t(2.4 * kMiB) * 12, "2.4 MB/s 0:12 left"},
        {512, 1000, 1024, "512 B/s 0:02 left"},
        {300 * 1024, 2000, 0, "150.0 kB/s 0:00 left"},
        // A part of a second still left shows as a second.
        {1000, 1000, 1, "1000 B/s 0:01 left"},
        {kMiB, 1000, kMiB * 3725, "1.0 MB/s 1:02:05 left"},
        {std::int64_t(3) << 30, 1000, -1, "3.0 GB/s"},
        // Nothing to tell yet.
        {0, 1000, 10, ""},
        {4096, 0, 10, ""},
    };
    for (const Case& test : cases)
        EXPECT_EQ(RateText(test.bytes, test.elapsedMs, test.remaining),
                  QString::fromLatin1(test.expected))
            << test.bytes << " in " << test.elapsedMs << " ms";
}

TEST(CliText, DurationsAndRunSummary)
{
    EXPECT_EQ(DurationText(0), u"0:00"_s);
    EXPECT_EQ(DurationText(59), u"0:59"_s);
    EXPECT_EQ(DurationText(754), u"12:34"_s);
    EXPECT_EQ(DurationText(3723), u"1:02:03"_s);
    EXPECT_EQ(RunSummaryText(3, 1, 5 << 20, 7400), u"downloaded 3, failed 1, 5.0 MB in 0:07"_s);
    EXPECT_EQ(RunSummaryText(0, 0, 0, 0), u"downloaded 0, failed 0, 0 B in 0:00"_s);
}

TEST(CliText, JsonRowsGiveSerialsAndByteSizesAsNumbers)
{
    const std::vector<QStringList> rows = {
        {u"1"_s, u"X64"_s, u"WIN10_22H2"_s, u"KB1001"_s, u""_s, u"Important"_s, u"2.00 KB"_s,
         u"MS-1"_s, u"text"_s, u"https://example.invalid/1.msu"_s, u"2048"_s},
        {u"12"_s, u"X86"_s, u"007"_s, u"KB0012"_s, u""_s, u"Low"_s, u"10.00 GB"_s, u"MS-2"_s,
         u"42"_s, u"https://example.invalid/2.msu"_s, u"10737418240"_s},
    };
    // Two listings' rows, as two loads hand them over.
    const QJsonArray array =
        RowsAsJson({NumberedRows::FromLists({rows[0]}), NumberedRows::FromLists({rows[1]})},
                   CatalogueKind::Windows);
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    EXPECT_EQ(first.size(), 12);
    // The patch's id: the same for the same package wherever it is listed.
    EXPECT_EQ(first[u"id"_s].toString(), PatchId::Of({u"X64"_s, u"WIN10_22H2"_s, u"KB1001"_s,
                                                      u"https://example.invalid/1.msu"_s})
                                             .ToText());
    EXPECT_NE(first[u"id"_s], array[1].toObject()[u"id"_s]);
    EXPECT_EQ(first[u"serial"_s], QJsonValue(1));
    EXPECT_EQ(first[u"fileSizeBytes"_s], QJsonValue(2048));
    EXPECT_EQ(first[u"fileSize"_s], QJsonValue(u"2.00 KB"_s));
    const QJsonObject second = array[1].toObject();
    EXPECT_EQ(second[u"serial"_s], QJsonValue(12));
    EXPECT_EQ(second[u"fileSizeBytes"_s].toInteger(), 10737418240);
    EXPECT_TRUE(second[u"fileSizeBytes"_s].isDouble());
    // Texts that look like numbers stay texts in the other columns.
    EXPECT_EQ(second[u"osVersion"_s], QJsonValue(u"007"_s));
    EXPECT_EQ(second[u"description"_s], QJsonValue(u"42"_s));
}

TEST(CliText, ThirdPartyRowsSayWhatTheirColumnsHold)
{
    const std::vector<QStringList> rows = {{u"1"_s, QString(), u"Alpha Editor"_s, u"AE-1"_s, u""_s,
                                            u"Critical"_s, u"1 MB"_s, u"SB-1"_s, u"Editor fix"_s,
                                            u"http://127.0.0.1:9/ae1.msi"_s, u"1048576"_s}};
    const QJsonObject row = RowsAsJson({NumberedRows::FromLists(rows, PackageSource::ThirdParty)},
                                       CatalogueKind::ThirdParty)[0]
                                .toObject();
    EXPECT_EQ(row[u"application"_s], QJsonValue(u"Alpha Editor"_s));
    EXPECT_EQ(row[u"update"_s], QJsonValue(u"AE-1"_s));
    EXPECT_EQ(row[u"advisory"_s], QJsonValue(u"SB-1"_s));
    for (const char* windowsName : {"osBit", "osVersion", "kbArticle", "msBulletin"})
        EXPECT_FALSE(row.contains(QLatin1StringView(windowsName))) << windowsName;
    EXPECT_EQ(row[u"id"_s].toString().size(), 16);
}

TEST(CliText, TheProgressLineFitsTheWidthItIsGiven)
{
    constexpr std::int64_t kMiB = 1 << 20;
    RunProgress progress;
    progress.ended = 3;
    progress.packages = 10;
    progress.underWay = u"KB5032189 WIN10_22H2 X64"_s;
    progress.received = 62 * kMiB;
    progress.expected = 466 * kMiB;
    progress.rateBytes = 48 * kMiB;
    progress.elapsedMs = 2000;
    struct Case
    {
        int width;
        QStringList holds;  // parts the line must show
        QStringList leaves; // parts it must have left out
    };
    const Case cases[] = {
        {200,
         {u"[3/10]"_s, u"62.0 MB of 466.0 MB"_s, u"24.0 MB/s 0:17 left"_s, u"["_s,
          u"KB5032189 WIN10_22H2 X64"_s},
         {}},
        {80, {u"[3/10]"_s, u"62.0 MB of 466.0 MB"_s, u"24.0 MB/s 0:17 left"_s}, {}},
        {40, {u"[3/10]"_s, u"62.0 MB of 466.0 MB"_s}, {u"MB/s"_s}},
        {10, {u"[3/10]"_s}, {u"MB"_s}},
    };
    for (const Case& test : cases) {
        const QString line = RunProgressText(progress, test.width);
        SCOPED_TRACE(line.toStdString());
        // One column is left free: a line as wide as the terminal wraps on some.
        EXPECT_LT(line.size(), test.width);
        for (const QString& part : test.holds)
            EXPECT_TRUE(line.contains(part)) << part.toStdString();
        for (const QString& part : test.leaves)
            EXPECT_FALSE(line.contains(part)) << part.toStdString();
    }
    // The bar is filled in proportion: 62 of 466 MiB.
    const QString wide = RunProgressText(progress, 200);
    const qsizetype open = wide.indexOf(u"left ["_s) + 5;
    const QString bar = wide.mid(open + 1, wide.indexOf(u']', open) - open - 1);
    ASSERT_GE(bar.size(), 8) << wide.toStdString();
    EXPECT_EQ(bar.count(u'#') + bar.count(u'.'), bar.size());
    EXPECT_EQ(bar.count(u'#'), bar.size() * 62 / 466);
    EXPECT_GT(bar.count(u'#'), 0);

    // Without a known total: the bytes and the rate, no bar, no time left.
    progress.expected = -1;
    const QString unknown = RunProgressText(progress, 80);
    EXPECT_TRUE(unknown.contains(u"62.0 MB 24.0 MB/s"_s)) << unknown.toStdString();
    EXPECT_FALSE(unknown.contains(u"left"_s));
    EXPECT_FALSE(unknown.contains(u'#'));
}

TEST(CliText, ControlCharactersAreShownEscapedAndNothingElseChanges)
{
    const std::pair<QString, QString> cases[] = {
        {u"plain text, ümlaut and 漢字"_s, u"plain text, ümlaut and 漢字"_s},
        {u"tab\there"_s, uR"(tab\there)"_s},
        {u"line\nbreak\r"_s, uR"(line\nbreak\r)"_s},
        {u"\x1b]0;title\x07\x1b[2J"_s, uR"(\x1b]0;title\x07\x1b[2J)"_s},
        {QString(QChar(u'\0')) + u"nul"_s, uR"(\x00nul)"_s},
        {u"del\x7f c1\u009b"_s, uR"(del\x7f c1\x9b)"_s},
        {u"bidi\u202egpj.exe and\u2028sep"_s, uR"(bidi\u202egpj.exe and\u2028sep)"_s},
        {uR"(a\b kept as is)"_s, uR"(a\b kept as is)"_s},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(ShownText(text), shown) << text.toStdString();
    // The UTF-8 form is the same text, from a Latin-1 view (every character of it) or a
    // wider one.
    QByteArray latin1;
    for (int c = 0; c < 0x100; ++c)
        latin1 += static_cast<char>(c);
    const QByteArray prefix = "kept:";
    for (const QString& text : {QString::fromLatin1(latin1), cases[0].first, cases[6].first}) {
        QByteArray utf8 = prefix;
        if (text.size() == 0x100)
            AppendShownUtf8(utf8, QLatin1StringView(latin1));
        else
            AppendShownUtf8(utf8, text);
        EXPECT_EQ(utf8, prefix + ShownText(text).toUtf8()) << text.toStdString();
    }
    // A row's cells: each escaped, the URL without its password.
    const QStringList cells = {u"1"_s, u"a\tb"_s, u"http://alice:PASSWORD@host/x.msu"_s};
    EXPECT_EQ(ShownCells(cells, 2), (QStringList{u"1"_s, uR"(a\tb)"_s, u"http://host/x.msu"_s}));
}
