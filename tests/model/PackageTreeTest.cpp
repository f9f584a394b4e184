#include "model/PackageTree.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kProgram = u"/p";

PackageRecord Record(PackageSource source, const QString& osBit, const QString& osVersion,
                     const QString& kb, const QString& url, std::int64_t size = 0)
{
    return PackageRecord::Of(source, {osBit, osVersion, kb, url}, size);
}

constexpr auto W = PackageSource::Windows;
constexpr auto V = PackageSource::OsVersions;
constexpr auto T = PackageSource::ThirdParty;

TEST(PackageTree, TheFirstMatchingRuleNamesTheFolder)
{
    const QString url = u"https://h/a/f.msu"_s;
    const struct
    {
        PackageSource source;
        QString osBit;
        QString osVersion;
        QString kb;
        QString url;
        int rule;
        QString path; // under /p/RvWinUPD
    } cases[] = {
        {T, u"X64"_s, u"Mozilla Firefox"_s, u"FF-1"_s, url, 1, u"Mozilla Firefox/FF-1/f.msu"_s},
        {W, u"X64"_s, u"WIN10_22H2"_s, u"KB1"_s, url, 2, u"KB1/WIN10X6422H2/f.msu"_s},
        {W, u"x64"_s, u"win10_22H2"_s, u"KB1"_s, url, 2, u"KB1/WIN10x6422H2/f.msu"_s},
        {W, u"X86"_s, u"WIN10_22H2"_s, u"KB1"_s, url, 3, u"KB1/WIN1022H2/f.msu"_s},
        {W, u"X64"_s, u"2022_21H2"_s, u"KB1"_s, url, 4, u"KB1/2022X6421H2/f.msu"_s},
        {W, u"X86"_s, u"2022_22H2"_s, u"KB1"_s, url, 5, u"KB1/202222H2/f.msu"_s},
        {W, u"X64"_s, u"WIN11_22H2"_s, u"KB1"_s, url, 6, u"KB1/WIN11X6422H2/f.msu"_s},
        {W, u"X86"_s, u"WIN11_22H2"_s, u"KB1"_s, url, 7, u"KB1/WIN1122H2/f.msu"_s},
        {W, u"X64"_s, u"Win11_2022_x"_s, u"KB1"_s, url, 4, u"KB1/2022X64x/f.msu"_s},
        // A patch filed under an OS-versions name goes under that name, whatever it holds;
        // the same texts from a Windows catalogue follow its rules.
        {V, u"X64"_s, u"LTSC_1809"_s, u"KB1"_s, url, 8, u"KB1/LTSC_1809/f.msu"_s},
        {W, u"X64"_s, u"LTSC_1809"_s, u"KB1"_s, url, 9, u"KB1/LTSC_1809X64/f.msu"_s},
        {V, u"X64"_s, u"WIN10_23H2_X64"_s, u"KB1"_s, u"https://h/held.msu"_s, 8,
         u"KB1/WIN10_23H2_X64/held.msu"_s},
        {W, u"X64"_s, u"WIN10_23H2_X64"_s, u"KB1"_s, url, 2, u"KB1/WIN10X64X64/f.msu"_s},
        {W, u"X64"_s, u"2019"_s, u"KB1"_s, url, 9, u"KB1/2019X64/f.msu"_s},
        {W, u"X64"_s, u"LTSB_1607"_s, u"KB1"_s, url, 9, u"KB1/LTSB_1607X64/f.msu"_s},
        {W, u"X86"_s, u"2016"_s, u"KB1"_s, url, 10, u"KB1/2016/f.msu"_s},
        // The file name is the last path component, without query or fragment.
        {W, u"X64"_s, u"2019"_s, u"KB1"_s, u"https://h/f.msu?x=1&y"_s, 9, u"KB1/2019X64/f.msu"_s},
        {W, u"X64"_s, u"2019"_s, u"KB1"_s, u"https://h/d/f.msu#part"_s, 9, u"KB1/2019X64/f.msu"_s},
        {W, u"X64"_s, u"2019"_s, u"KB1"_s, u"https://h/get.php?u=/x/y.msu#a/b"_s, 9,
         u"KB1/2019X64/get.php"_s},
        {W, u"X64"_s, u"2019"_s, u"KB1"_s, u"h/p/f.msu?"_s, 9, u"KB1/2019X64/f.msu"_s},
    };
    for (const auto& c : cases) {
        const PackageTarget target =
            PackageTree(QString::fromUtf16(kProgram))
                .Target(Record(c.source, c.osBit, c.osVersion, c.kb, c.url));
        SCOPED_TRACE(c.osVersion.toStdString());
        EXPECT_EQ(target.kind, PackageTargetKind::Ready);
        EXPECT_EQ(target.rule, c.rule);
        EXPECT_EQ(target.filePath, u"/p/RvWinUPD/"_s + c.path);
        EXPECT_EQ(target.filePath, target.folder + u'/' + PackageFileName(c.url).value_or(u"?"_s));
    }
}

TEST(PackageTree, NamesThatWouldLeaveTheTreeAreRefused)
{
    const QString url = u"https://h/f.msu"_s;
    const struct
    {
        PackageSource source;
        QString osVersion;
        QString kb;
        QString url;
    } cases[] = {
        {W, u"2019"_s, u".."_s, url},
        {W, u"2019"_s, u"."_s, url},
        {W, u"2019"_s, u"a/../../b"_s, url},
        {W, u"2019"_s, u"a\\b"_s, url},
        {W, u"2019"_s, QString(), url},
        {W, u"2019"_s, u"KB\n1"_s, url},
        {W, u"2019"_s, QString(256, u'k'), url},
        {W, u"2019"_s, u"KB1"_s, u"https://h/.."_s},
        {W, u"2019"_s, u"KB1"_s, u"https://h/"_s},
        {W, u"2019"_s, u"KB1"_s, u"f.msu"_s},
        {W, u"2019"_s, u"KB1"_s, u"http://host"_s},      // no path, no file name
        {W, u"2019"_s, u"KB1"_s, u"https://h/?f.msu"_s}, // the name is all query
        {W, u"2019"_s, u"KB1"_s, u"https://h/con.msu"_s},
        {W, u"2019"_s, u"KB1"_s, u"https://h/f.msu."_s},
        {W, u"2019"_s, u"KB1"_s, u"https://h/a:b.msu"_s},
        {W, u"2019"_s, u"KB|1"_s, url},
        {W, u"2019"_s, u"KB1 "_s, url},
        {W, u"LPT1"_s, u"KB1"_s, url},
        {T, u"App\u0090"_s, u"U1"_s, url},
        {T, u"App"_s, u"U<1>"_s, url},
        {W, u".."_s, u"KB1"_s, url}, // rule 10: the version is a folder of its own
        {T, u"/etc"_s, u"U1"_s, url},
        {T, u"App"_s, u".."_s, url},
    };
    for (const auto& c : cases) {
        const PackageTarget target =
            PackageTree(u"/p"_s).Target(Record(c.source, u"X86"_s, c.osVersion, c.kb, c.url));
        EXPECT_EQ(target.kind, PackageTargetKind::Refused) << c.kb.toStdString();
        EXPECT_TRUE(target.filePath.isEmpty());
    }
}

// The tree travels on removable media and may hold links; none may lead a package, or the
// look-up for it, out of the tree. A link at the package's own name is no package: the
// name is there to be replaced.
TEST(PackageTree, LinksInsideTheTreeAreNotFollowedOutOfIt)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#endif
    QTemporaryDir program, outside;
    const QString tree = program.path() + u"/RvWinUPD"_s;
    ASSERT_TRUE(QDir().mkpath(tree + u"/KB2/2019X64"_s));
    ASSERT_TRUE(QDir().mkpath(tree + u"/Inner"_s));
    ASSERT_TRUE(QDir().mkpath(outside.path() + u"/2019X64"_s));
    QFile bait(outside.path() + u"/2019X64/f.msu"_s);
    ASSERT_TRUE(bait.open(QIODevice::WriteOnly));
    bait.write(QByteArray(10, 'p'));
    bait.close();
    ASSERT_TRUE(QFile::link(outside.path(), tree + u"/KB1"_s)); // a folder link out
    ASSERT_TRUE(QFile::link(bait.fileName(),                    // a file link out
                            tree + u"/KB2/2019X64/f.msu"_s));
    ASSERT_TRUE(QFile::link(tree + u"/Inner"_s, tree + u"/KB3"_s));          // a link that stays in
    ASSERT_TRUE(QFile::link(outside.path() + u"/gone"_s, tree + u"/KB4"_s)); // dangling

    const QString url = u"https://h/f.msu"_s;
    const PackageTree packages(program.path());
    const auto target = [&](const QString& kb) {
        return packages.Target(Record(W, u"X64"_s, u"2019"_s, kb, url));
    };
    const auto whole = [&](const PackageTree& in, const QString& kb) {
        return in.IsWhole(Record(W, u"X64"_s, u"2019"_s, kb, url, 10));
    };
    EXPECT_EQ(target(u"KB1"_s).kind, PackageTargetKind::Refused);
    EXPECT_EQ(target(u"KB2"_s).kind, PackageTargetKind::Ready);
    EXPECT_EQ(target(u"KB4"_s).kind, PackageTargetKind::Refused);
    EXPECT_EQ(target(u"KB3"_s).kind, PackageTargetKind::Ready);
    EXPECT_EQ(target(u"KB5"_s).kind, PackageTargetKind::Ready);
    // The look-up of the loaders does not count the file out there as downloaded.
    EXPECT_FALSE(whole(packages, u"KB1"_s));
    EXPECT_FALSE(whole(packages, u"KB2"_s));

    // The tree itself may be a link, to another disk for instance.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.path() + u"/KB1/2019X64"_s));
    QFile placed(elsewhere.path() + u"/KB1/2019X64/f.msu"_s);
    ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
    placed.write(QByteArray(10, 'p'));
    placed.close();
    QTemporaryDir linked;
    ASSERT_TRUE(QFile::link(elsewhere.path(), linked.path() + u"/RvWinUPD"_s));
    const PackageTree linkedTree(linked.path());
    EXPECT_EQ(linkedTree.Target(Record(W, u"X64"_s, u"2019"_s, u"KB1"_s, url)).kind,
              PackageTargetKind::Ready);
    EXPECT_TRUE(whole(linkedTree, u"KB1"_s));

    // Inside the tree, a link or a FIFO under the package's name is no package, and the
    // look-up neither follows the one nor waits on the other.
    ASSERT_TRUE(QDir().mkpath(tree + u"/KB6/2019X64"_s));
    ASSERT_TRUE(
        QFile::link(elsewhere.path() + u"/KB1/2019X64/f.msu"_s, tree + u"/KB6/2019X64/f.msu"_s));
    EXPECT_FALSE(whole(PackageTree(program.path()), u"KB6"_s));
    ASSERT_TRUE(QDir().mkpath(tree + u"/KB7/2019X64"_s));
    ASSERT_TRUE(test::MakeFifo(tree + u"/KB7/2019X64/f.msu"_s));
    EXPECT_FALSE(whole(PackageTree(program.path()), u"KB7"_s));
}

TEST(PackageTree, AFamilyVersionWithoutUnderscoreStopsTheWalk)
{
    for (const QString& version : {u"Win10"_s, u"WIN1122H2"_s, u"Server2022"_s}) {
        EXPECT_EQ(
            PackageTree(u"/p"_s).Target(Record(W, u"X64"_s, version, u"KB1"_s, u"h/f"_s)).kind,
            PackageTargetKind::MissingUnderscore);
    }
    EXPECT_EQ(LeadingSize(u"3000"_s), 3000);
    EXPECT_EQ(LeadingSize(u" 12ab"_s), 12);
    EXPECT_EQ(LeadingSize(u"x1"_s), 0);
    EXPECT_EQ(LeadingSize(QString()), 0);
    EXPECT_EQ(LeadingSize(u"5368709120"_s), 5368709120);
}

TEST(PackageTree, FoldersTheListingCannotReadAreNamed)
{
    if (!test::kCanDenyReading)
        GTEST_SKIP() << test::kNoUnreadableFolders;
    QTemporaryDir program;
    const QString tree = program.path() + u"/RvWinUPD"_s;
    EXPECT_FALSE(PackageTree(program.path()).UnreadableFolders()) << "no tree yet is no fault";
    for (const QString& key : {u"/KB1/WIN10X64"_s, u"/KB2/2016X64"_s, u"/KB3/2019X64"_s})
        ASSERT_TRUE(QDir().mkpath(tree + key));
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (const QString& folder :
         {program.path(), tree, tree + u"/KB1"_s, tree + u"/KB2"_s, tree + u"/KB3"_s})
        ASSERT_TRUE(QFile::setPermissions(folder, open));
    // Whether the user the test runs as (never one who may read anything) is told of a
    // fault, and one that names `folder` (and no other).
    const auto namesOnly = [&](const QString& folder) {
        return test::AsUnprivilegedUser([&] {
            const auto problem = PackageTree(program.path()).UnreadableFolders();
            if (folder.isEmpty())
                return !problem;
            return problem.Kind() == ErrorKind::Failed &&
                   problem.Reason().contains(QDir::toNativeSeparators(folder) + u':') &&
                   !problem.Reason().contains(u"more)"_s);
        });
    };
    EXPECT_TRUE(namesOnly({}));

    const QString key = tree + u"/KB2/2016X64"_s;
    ASSERT_TRUE(QFile::setPermissions(key, {}));
    EXPECT_TRUE(namesOnly(key));
    ASSERT_TRUE(QFile::setPermissions(key, open));
    ASSERT_TRUE(QFile::setPermissions(tree, {}));
    EXPECT_TRUE(namesOnly(tree));
    ASSERT_TRUE(QFile::setPermissions(tree, open));
}

} // namespace
} // namespace patchwell
