// The history file of the program folder: appended a line a run, folded past its limit.
#include "model/RunHistory.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Builds one run line whose numbers are easy to sum: downloaded is given by the caller, and pruned
// has two entries. Month and day are padded to two digits, so RunOf(1, 5, ...) starts at
// 2027-01-05.
QJsonObject RunOf(int month, int day, int downloaded, bool ok)
{
    return {
        {u"command"_s, u"sync"_s},
        {u"start"_s,
         u"2027-%1-%2T10:00:00.000Z"_s.arg(month, 2, 10, QChar(u'0')).arg(day, 2, 10, QChar(u'0'))},
        {u"ok"_s, ok},
        {u"downloaded"_s, downloaded},
        {u"bytes"_s, downloaded * 1000},
        {u"added"_s, QJsonArray{u"KB1/A/a.msu"_s}},
        {u"pruned"_s, QJsonArray{u"KB0/A/a.msu"_s, u"KB0/B/b.msu"_s}},
        {u"failures"_s, QJsonArray{}}};
}

// Writes 3 × 28 = 84 runs, far more than 4096 bytes can hold, so the history has to fold while it
// grows.
TEST(RunHistoryTest, PastItsLimitTheOldestRunsFoldIntoAMonthEach)
{
    QTemporaryDir folder;
    constexpr std::int64_t kLimit = 4096;
    std::vector<QJsonObject> written;
    for (int month = 1; month <= 3; ++month) {
        for (int day = 1; day <= 28; ++day) {
            // Day 5 fails in each month, which gives the three failed runs expected at the end.
            written.push_back(RunOf(month, day, day, day != 5));
            const Error error = AppendToHistory(folder.path(), written.back(), kLimit);
            ASSERT_FALSE(error) << error.Reason().toStdString();
            // Measured after each append, so the folding has to happen within the append that
            // would pass the limit.
            EXPECT_LE(QFile(folder.path() + u"/history.jsonl"_s).size(), kLimit);
        }
    }
    const auto lines = ReadHistory(folder.path());
    ASSERT_TRUE(lines);
    ASSERT_GT(lines->size(), 2u);
    // The newest runs stay whole, in order, after the summaries.
    EXPECT_EQ(lines->back(), written.back());
    std::size_t summaries = 0;
    qint64 runs = 0;
    qint64 downloaded = 0;
    qint64 pruned = 0;
    qint64 failedRuns = 0;
    // The two kinds of line need separate sums: in a summary "pruned" is a count, in a run it is
    // an array of paths.
    for (const QJsonObject& line : *lines) {
        if (line[u"command"_s].toString() == u"summary"_s) {
            ++summaries;
            runs += line[u"runs"_s].toInteger();
            downloaded += line[u"downloaded"_s].toInteger();
            pruned += line[u"pruned"_s].toInteger();
            failedRuns += line[u"failedRuns"_s].toInteger();
            continue;
        }
        ++runs;
        downloaded += line[u"downloaded"_s].toInteger();
        pruned += line[u"pruned"_s].toArray().size();
        failedRuns += line[u"ok"_s].toBool() ? 0 : 1;
    }
    EXPECT_GE(summaries, 2u) << "a line for each month folded";
    // A month folded in several steps must still end up in one summary line, hence no more than
    // three.
    EXPECT_LE(summaries, 3u);
    // Nothing is lost in the sums.
    EXPECT_EQ(runs, static_cast<qint64>(written.size()));
    // Days 1 to 28 add up to 406 a month, 1218 for the three.
    EXPECT_EQ(downloaded, 3 * (28 * 29 / 2));
    EXPECT_EQ(pruned, 2 * static_cast<qint64>(written.size()));
    EXPECT_EQ(failedRuns, 3);
}

TEST(RunHistoryTest, ALinkInItsPlaceIsNeverWrittenThrough)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#endif
    QTemporaryDir folder;
    const QString elsewhere = folder.path() + u"/elsewhere"_s;
    {
        // The inner scope closes the file, so its text is written out before the link to it is
        // used.
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep\n");
    }
    ASSERT_TRUE(QFile::link(elsewhere, folder.path() + u"/history.jsonl"_s));
    const Error error = AppendToHistory(folder.path(), RunOf(1, 1, 1, true));
    EXPECT_TRUE(error);
    EXPECT_FALSE(error.Reason().isEmpty());
    // Reading refuses the link as well; it does not return the target's content.
    EXPECT_FALSE(ReadHistory(folder.path()));
    QFile file(elsewhere);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep\n");
}

} // namespace
} // namespace patchwell
