#include "platform/Error.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

TEST(Error, SaysWhichStepFailedAndKeepsTheKindAndCause)
{
    EXPECT_FALSE(Error());
    EXPECT_EQ(Error().Kind(), ErrorKind::None);
    EXPECT_FALSE(Error().Prefixed(u"cannot write /tree"_s));
    EXPECT_EQ(Error().Prefixed(u"cannot write /tree"_s).Reason(), QString());

    const Error refused(ErrorKind::Refused, u"/tree/a.msu: is a symbolic link"_s);
    ASSERT_TRUE(refused);
    const Error said = refused.Prefixed(u"cannot write /tree"_s).Prefixed(u"sync"_s);
    EXPECT_EQ(said.Kind(), ErrorKind::Refused);
    EXPECT_EQ(said.Reason(), u"sync: cannot write /tree: /tree/a.msu: is a symbolic link"_s);
    // A failure without a cause of its own is the step alone.
    EXPECT_EQ(Error::Failed({}).Prefixed(u"cannot write /tree"_s).Reason(),
              u"cannot write /tree"_s);
}

TEST(Error, AResultHoldsItsValueOrWhyItHasNone)
{
    const Result<QString> made(u"/quarantine/kept"_s);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, u"/quarantine/kept"_s);
    EXPECT_FALSE(made.Failure());

    const Result<QString> failed(Error::Failed(u"too large to keep"_s));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Failure().Kind(), ErrorKind::Failed);
    EXPECT_EQ(failed.Failure().Reason(), u"too large to keep"_s);
}

} // namespace
