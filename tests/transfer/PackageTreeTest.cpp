/*
 * Checks how ChoosePackageTarget turns a package row into a folder and file path below RvWinUPD.
 * Tables give the rows with the rule and path they must lead to, and the rows that must be
 * refused. Groups answers the question about version groups from fixed names, so the expected
 * paths follow from the tables alone. The last test covers versions that lack their underscore,
 * and how LeadingSize reads a number from text.
 */
#include "transfer/PackageTree.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kProgram = u"/p";

// The address decides between the two positive answers: LTSC_1809 with .../f.msu is Named,
// WIN10_23H2_X64 with .../held.msu is HoldsPackage, and 2019 is None with either.
OsVersionsGroup Groups(const PackageRow& row)
{
    if (row.osVersion == u"LTSC_1809"_s || row.osVersion == u"WIN10_23H2_X64"_s)
        return row.url.endsWith(u"/held.msu"_s) ? OsVersionsGroup::HoldsPackage
                                                : OsVersionsGroup::Named;
    return OsVersionsGroup::None;
}

TEST(PackageTree, TheFirstMatchingRuleNamesTheFolder)
{
    const QString url = u"https://h/a/f.msu"_s;
    // Rule 2 joins WIN10, the bit and the text after the last underscore: WIN10_22H2 with X64
    // gives WIN10X6422H2, and WIN10_23H2_X64 gives WIN10X64X64. Order matters: Win11_2022_x fits
    // two families and goes to rule 4, not 6, and HoldsPackage comes before the WIN10 rule while
    // Named does not.
    const struct
    {
        int mode;
        QString osBit;
        QString osVersion;
        QString kb;
        QString url;
        int rule;
        QString path; // under /p/RvWinUPD
    } cases[] = {
        {1, u"X64"_s, u"Mozilla Firefox"_s, u"FF-1"_s, url, 1, u"Mozilla Firefox/FF-1/f.msu"_s},
        {0, u"X64"_s, u"WIN10_22H2"_s, u"KB1"_s, url, 2, u"KB1/WIN10X6422H2/f.msu"_s},
        {0, u"x64"_s, u"win10_22H2"_s, u"KB1"_s, url, 2, u"KB1/WIN10x6422H2/f.msu"_s},
        {0, u"X86"_s, u"WIN10_22H2"_s, u"KB1"_s, url, 3, u"KB1/WIN1022H2/f.msu"_s},
        {0, u"X64"_s, u"2022_21H2"_s, u"KB1"_s, url, 4, u"KB1/2022X6421H2/f.msu"_s},
        {0, u"X86"_s, u"2022_22H2"_s, u"KB1"_s, url, 5, u"KB1/202222H2/f.msu"_s},
        {0, u"X64"_s, u"WIN11_22H2"_s, u"KB1"_s, url, 6, u"KB1/WIN11X6422H2/f.msu"_s},
        {0, u"X86"_s, u"WIN11_22H2"_s, u"KB1"_s, url, 7, u"KB1/WIN1122H2/f.msu"_s},
        {0, u"X64"_s, u"Win11_2022_x"_s, u"KB1"_s, url, 4, u"KB1/2022X64x/f.msu"_s},
        {0, u"X64"_s, u"LTSC_1809"_s, u"KB1"_s, url, 8, u"KB1/LTSC_1809/f.msu"_s},
        {0, u"X64"_s, u"WIN10_23H2_X64"_s, u"KB1"_s, u"https://h/held.msu"_s, 8,
         u"KB1/WIN10_23H2_X64/held.msu"_s},
        {0, u"X64"_s, u"WIN10_23H2_X64"_s, u"KB1"_s, url, 2, u"KB1/WIN10X64X64/f.msu"_s},
        {0, u"X64"_s, u"2019"_s, u"KB1"_s, url, 9, u"KB1/2019X64/f.msu"_s},
        {0, u"X64"_s, u"LTSB_1607"_s, u"KB1"_s, url, 9, u"KB1/LTSB_1607X64/f.msu"_s},
        {0, u"X86"_s, u"2016"_s, u"KB1"_s, url, 10, u"KB1/2016/f.msu"_s},
        {0, u"X64"_s, u"2019"_s, u"KB1"_s, u"https://h/f.msu?x=1&y"_s, 9,
         u"KB1/2019X64/f.msu?x=1&y"_s},
    };
    for (const auto& c : cases) {
        const PackageTarget target = ChoosePackageTarget(
            QString::fromUtf16(kProgram), c.mode, {c.osBit, c.osVersion, c.kb, c.url}, &Groups);
        SCOPED_TRACE(c.osVersion.toStdString());
        EXPECT_EQ(target.kind, PackageTargetKind::Ready);
        EXPECT_EQ(target.rule, c.rule);
        EXPECT_EQ(target.filePath, u"/p/RvWinUPD/"_s + c.path);
        // The file name is all that follows the last slash of the address, a query included:
        // f.msu?x=1&y.
        EXPECT_EQ(target.filePath, target.folder + u'/' + c.url.section(u'/', -1));
    }
}

TEST(PackageTree, NamesThatWouldLeaveTheTreeAreRefused)
{
    const QString url = u"https://h/f.msu"_s;
    // The rows cover dot folders, both kinds of slash, a control character, empty names, and 256
    // characters where common file systems stop at 255.
    const struct
    {
        int mode;
        QString osVersion;
        QString kb;
        QString url;
    } cases[] = {
        {0, u"2019"_s, u".."_s, url},
        {0, u"2019"_s, u"."_s, url},
        {0, u"2019"_s, u"a/../../b"_s, url},
        {0, u"2019"_s, u"a\\b"_s, url},
        {0, u"2019"_s, QString(), url},
        {0, u"2019"_s, u"KB\n1"_s, url},
        {0, u"2019"_s, QString(256, u'k'), url},
        {0, u"2019"_s, u"KB1"_s, u"https://h/.."_s},
        {0, u"2019"_s, u"KB1"_s, u"https://h/"_s},
        {0, u"2019"_s, u"KB1"_s, u"f.msu"_s},
        {0, u".."_s, u"KB1"_s, url}, // rule 10: the version is a folder of its own
        {1, u"/etc"_s, u"U1"_s, url},
        {1, u"App"_s, u".."_s, url},
    };
    for (const auto& c : cases) {
        // With X86 the version stands alone as a folder name. X64 would append the bit and turn
        // the two dots into an ordinary name, ..X64.
        const PackageTarget target =
            ChoosePackageTarget(u"/p"_s, c.mode, {u"X86"_s, c.osVersion, c.kb, c.url}, &Groups);
        EXPECT_EQ(target.kind, PackageTargetKind::Refused) << c.kb.toStdString();
        EXPECT_TRUE(target.filePath.isEmpty());
    }
}

TEST(PackageTree, AFamilyVersionWithoutUnderscoreStopsTheWalk)
{
    // These name a family but have no underscore to split at. A plain 2019 has none either, yet
    // the table above accepts it.
    for (const QString& version : {u"Win10"_s, u"WIN1122H2"_s, u"Server2022"_s}) {
        EXPECT_EQ(ChoosePackageTarget(u"/p"_s, 0, {u"X64"_s, version, u"KB1"_s, u"h/f"_s}, {}).kind,
                  PackageTargetKind::MissingUnderscore);
    }
    // Leading blanks are skipped and reading stops at the first character that is no digit;
    // without digits the size is 0. The last value, 5 GiB, does not fit in 32 bits.
    EXPECT_EQ(LeadingSize(u"3000"_s), 3000);
    EXPECT_EQ(LeadingSize(u" 12ab"_s), 12);
    EXPECT_EQ(LeadingSize(u"x1"_s), 0);
    EXPECT_EQ(LeadingSize(QString()), 0);
    EXPECT_EQ(LeadingSize(u"5368709120"_s), 5368709120);
}

} // namespace
} // namespace patchwell
