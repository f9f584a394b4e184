#include "TestServer.h"
#include "TestSupport.h"

#include "platform/PauseGate.h"
#include "transfer/RemoteSize.h"
#include "transfer/RemoteSizeBatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

struct Answer
{
    // A failed query is answered with 0, so -1 stays distinct as a value no answer has set.
    std::int64_t size = -1;
    QString text;
    int count = 0; // how many times the query was answered
};

// Collects answers from the batch's thread.
class Answers
{
public:
    SizeAnswer Handler()
    {
        // The handler captures `this`, so the Answers object has to outlive the run that uses it.
        return [this](std::size_t index, std::int64_t size, const QString& text) {
            std::lock_guard lock(m_mutex);
            // The first answer for an index creates its entry. A repeated one overwrites size and
            // text but raises `count`, which is how the tests notice duplicates.
            Answer& answer = m_answers[index];
            answer.size = size;
            answer.text = text;
            ++answer.count;
        };
    }
    std::map<std::size_t, Answer> Get()
    {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        // Counts the queries answered, not the calls: a second answer for the same index leaves it
        // unchanged.
        return m_answers.size();
    }

private:
    std::mutex m_mutex;
    std::map<std::size_t, Answer> m_answers;
};

// The tests' short time limits: a hanging server fails a query after two seconds.
TransferOptions ShortOptions()
{
    return TestServer::Instance().Options();
}

// What the loaders did before: each address in turn until one gives a size.
Answer OneAtATime(const SizeQuery& query, const TransferOptions& options)
{
    Answer answer{0, FormatSizeText(0), 1};
    for (const QString& address : query) {
        answer.size = QueryRemoteSize(address, options).ValueOr(0);
        answer.text = FormatSizeText(answer.size);
        if (answer.size != 0)
            break;
    }
    return answer;
}

QString Package(const std::string& name, const std::string& query)
{
    return TestServer::Instance().Url("/packages/batch/" + name + "?" + query);
}

} // namespace

TEST(QueryRemoteSizes, AnswersAsOneQueryAtATimeDoes)
{
    const QString authority = TestServer::Instance().Authority();
    // The checks below refer to these rows by index, so a new row belongs at the end. Row 11 falls
    // back to its second address after a 404 and gives 200, while row 12 stops at its first
    // address and gives 300.
    const std::vector<SizeQuery> queries = {
        {Package("a.msu", "size=1023")},
        {Package("b.msu", "size=1049600")},
        {Package("c.msu", "size=5000000000")},
        {Package("d.msu", "size=4096&fault=404")},
        {Package("e.msu", "size=4096&fault=500")},
        {Package("f.msu", "size=2621440&fault=drop")},
        {Package("g.msu", "size=4096&fault=hang")},
        {Package("h.msu", "size=4096&fault=no-length")},
        {Package("i.msu", "size=77777&latency=300")},
        {TestServer::Instance().Url("/redirect-loop")},
        // A scheme-less address does not open; the next one is asked.
        {authority + u"/packages/batch/j.msu?size=3000"_s,
         u"http://"_s + authority + u"/packages/batch/j.msu?size=3000"_s,
         Package("j.msu", "size=3000")},
        {Package("k.msu", "size=100&fault=404"), Package("k.msu", "size=200")},
        {Package("l.msu", "size=300"), Package("l2.msu", "size=400")},
        {},
    };
    const TransferOptions options = ShortOptions();
    std::map<std::size_t, Answer> expected;
    for (std::size_t i = 0; i < queries.size(); ++i)
        expected[i] = OneAtATime(queries[i], options);
    // The figures themselves, so that both ways cannot be wrong alike.
    EXPECT_EQ(expected[1].size, 1049600);
    EXPECT_EQ(expected[1].text, u"1 MB"_s);
    EXPECT_EQ(expected[2].size, 5000000000);
    EXPECT_EQ(expected[3].size, 0);
    EXPECT_EQ(expected[6].size, 0);
    EXPECT_EQ(expected[10].size, 3000);
    EXPECT_EQ(expected[11].size, 200);
    EXPECT_EQ(expected[12].size, 300);

    // Run once with the default limits and once with limits far below the 14 queries, so that
    // queries also have to wait for their turn.
    for (const HttpBatchLimits limits : {HttpBatchLimits{}, HttpBatchLimits{3, 2}}) {
        SCOPED_TRACE(limits.inFlight);
        Answers answers;
        EXPECT_TRUE(QueryRemoteSizes(queries, answers.Handler(), options, {}, nullptr, limits));
        const auto got = answers.Get();
        // The query without addresses must be answered too, or the sizes would differ.
        ASSERT_EQ(got.size(), queries.size());
        for (const auto& [index, answer] : got) {
            SCOPED_TRACE(index);
            EXPECT_EQ(answer.size, expected[index].size);
            EXPECT_EQ(answer.text, expected[index].text);
            EXPECT_EQ(answer.count, 1);
        }
    }
    EXPECT_EQ(TestServer::Instance().Server().LastUserAgent("/packages/batch/l.msu"),
              "RERI: Version 0.1");
}

TEST(QueryRemoteSizes, AStopEndsTheRunWithoutTheSlowAnswers)
{
    std::vector<SizeQuery> queries;
    for (int i = 0; i < 3; ++i)
        queries.push_back({Package("fast" + std::to_string(i) + ".msu", "size=1000")});
    for (int i = 0; i < 12; ++i)
        queries.push_back({Package("slow" + std::to_string(i) + ".msu", "latency=8000")});
    Answers answers;
    std::stop_source stop;
    // `run` is declared after everything its lambda refers to. The future of std::async waits in
    // its destructor, so even when an ASSERT returns early the task ends before those objects go.
    auto run = std::async(std::launch::async, [&] {
        // A limit of 16 covers the 15 queries, so a slow one cannot keep a fast one waiting for a
        // place.
        return QueryRemoteSizes(queries, answers.Handler(), ShortOptions(), stop.get_token(),
                                nullptr, HttpBatchLimits{16, 16});
    });
    ASSERT_TRUE(test::WaitFor([&] { return answers.Count() == 3; }));
    stop.request_stop();
    // A wait of zero seconds only polls the future, which leaves the time limit to WaitFor().
    ASSERT_TRUE(test::WaitFor(
        [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // False reports a run that was stopped before its end.
    EXPECT_FALSE(run.get());
    const auto got = answers.Get();
    EXPECT_EQ(got.size(), 3u);
    for (const auto& [index, answer] : got)
        EXPECT_EQ(answer.size, 1000) << index;
}

TEST(QueryRemoteSizes, NothingIsAskedWhilePausedAndAStopReleasesThePause)
{
    const SizeQuery query = {Package("paused.msu", "size=1000")};
    PauseGate gate;
    // Paused before the run starts, so no request can slip out first.
    gate.Pause();
    Answers answers;
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] {
        return QueryRemoteSizes({query}, answers.Handler(), ShortOptions(), stop.get_token(),
                                &gate);
    });
    // The stop may come before or after the run reaches the gate; the result has to be the same.
    stop.request_stop();
    ASSERT_TRUE(test::WaitFor(
        [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(run.get());
    EXPECT_EQ(answers.Count(), 0u);
    // The path is used by this test alone, so requests of other tests cannot add to the count.
    EXPECT_EQ(TestServer::Instance().Server().RequestCount("/packages/batch/paused.msu"), 0);
}

TEST(QueryRemoteSizes, APauseInTheMiddleAnswersEveryQueryOnce)
{
    std::vector<SizeQuery> queries;
    // The size carries the index, so an answer given to the wrong query shows: query 7 must get
    // 5007.
    for (int i = 0; i < 24; ++i)
        queries.push_back({Package("p" + std::to_string(i) + ".msu",
                                   "latency=100&size=" + std::to_string(5000 + i))});
    PauseGate gate;
    Answers answers;
    auto run = std::async(std::launch::async, [&] {
        return QueryRemoteSizes(queries, answers.Handler(), ShortOptions(), {}, &gate,
                                HttpBatchLimits{4, 4});
    });
    ASSERT_TRUE(test::WaitFor([&] { return answers.Count() >= 1; }));
    gate.Pause();
    // Taken while the gate is paused. The later check that it is below 24 proves that the pause
    // fell in the middle of the run and not after it.
    const std::size_t atPause = answers.Count();
    gate.Resume();
    ASSERT_TRUE(test::WaitFor(
        [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(run.get());
    EXPECT_LT(atPause, queries.size());
    const auto got = answers.Get();
    ASSERT_EQ(got.size(), queries.size());
    for (const auto& [index, answer] : got) {
        EXPECT_EQ(answer.size, 5000 + static_cast<std::int64_t>(index));
        EXPECT_EQ(answer.count, 1);
    }
}
