#include "cli/CliText.h"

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
    const QJsonArray array = RowsAsJson(rows);
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    EXPECT_EQ(first.size(), 11);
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
