/*
 * Exercises PartFile, which holds a download's bytes under a temporary name until Commit puts them
 * in place, and the clean-up that removes old temporaries. LeavePartial builds the state that most
 * tests start from: a partial file and its resume record, with the owner already gone. The tests
 * then open the same target again, from the same or another address, and look at how many bytes
 * were kept. With a root folder given, the partial file lives in a staging folder below that root,
 * and the last tests check who may own that folder and what is refused.
 */
#ifdef _WIN32
// The staging folder's access list, read as the platform room reads it: as a mode.
#include "platform/win/PosixOnWindows.h"
#endif
#include "TestSupport.h"

#include "platform/FileSync.h"
#include "transfer/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::WriteBytes;

namespace {

// Opened for reading and writing, since a file's time is set through an open handle and the
// content must stay as it is.
void Age(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// A partial file with its validators, as an interrupted transfer leaves them.
void LeavePartial(const QString& target, const char* url)
{
    // The object goes out of scope when the function returns, which lets go of the partial file.
    // Without that, the next Open of the same target would be Busy.
    PartFile file(target);
    ASSERT_EQ(file.Open(QString::fromLatin1(url)), PartFile::OpenResult::Opened);
    BodyValidators validators;
    validators.url = QString::fromLatin1(url);
    validators.etag = "\"e1\"";
    // The body is said to have 100 bytes and only 10 are written, so what stays behind is plainly
    // unfinished.
    validators.length = 100;
    ASSERT_TRUE(file.SaveValidators(validators));
    ASSERT_TRUE(file.Write("0123456789", 10));
}

} // namespace

TEST(PartFile, TheTemporaryNameIsShortFixedAndStable)
{
    // One character, 244 characters and a name with blanks. Adding 24 characters to the long one
    // would give 268, past the 255 that common file systems allow, so the temporary name must not
    // contain the package's own.
    const QString names[] = {u"a"_s, QString(240, u'k') + u".msu"_s, u"Firefox Setup 1.msi"_s};
    for (const QString& name : names) {
        EXPECT_EQ(PartFile::PartialName(name).size(), 24);
        // The same name must come out again after a restart, or the partial file would not be
        // found.
        EXPECT_EQ(PartFile::PartialName(name), PartFile::PartialName(name));
        EXPECT_TRUE(IsTemporaryName(PartFile::PartialName(name)));
        EXPECT_TRUE(IsTemporaryName(PartFile::RecordName(name)));
        EXPECT_FALSE(IsTemporaryName(name));
    }
    EXPECT_NE(PartFile::PartialName(u"a"_s), PartFile::PartialName(u"b"_s));
}

TEST(PartFile, OneTransferAtATimeAndAResumableFileSurvivesItsOwner)
{
    QTemporaryDir folder;
    const QString target = folder.path() + u"/p.msu"_s;
    LeavePartial(target, "https://h/p.msu");
    {
        PartFile again(target);
        ASSERT_EQ(again.Open(u"https://h/p.msu"_s), PartFile::OpenResult::Opened);
        EXPECT_EQ(again.Size(), 10);
        EXPECT_EQ(again.Validators().etag, QByteArray("\"e1\""));
        // Opened while the other object still holds the file. The hold has to work within one
        // process too, not only between processes.
        PartFile rival(target);
        EXPECT_EQ(rival.Open(u"https://h/p.msu"_s), PartFile::OpenResult::Busy);
    }
    // Another address for the same target starts over.
    PartFile other(target);
    // The block above has ended, so nothing holds the file and this is not Busy. Bytes from one
    // address say nothing about the body at another, hence size 0.
    ASSERT_EQ(other.Open(u"https://mirror/p.msu"_s), PartFile::OpenResult::Opened);
    EXPECT_EQ(other.Size(), 0);
}

// A password in the address is for the request alone: the resume record never holds it,
// and the body is still continued.
TEST(PartFile, TheResumeRecordHoldsNoPassword)
{
    QTemporaryDir folder;
    const QString target = folder.path() + u"/p.msu"_s;
    LeavePartial(target, "https://alice:secret@h/p.msu");
    bool sawRecord = false;
    // The temporary names begin with a dot, so without the Hidden flag the loop would not see
    // them.
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden)) {
        sawRecord = sawRecord || name == PartFile::RecordName(u"p.msu"_s);
        if (name != PartFile::PartialName(u"p.msu"_s)) {
            EXPECT_FALSE(test::ReadBytes(folder.path() + u'/' + name).contains("secret"))
                << name.toStdString();
        }
    }
    // Without this check the loop would also pass if no record had been written at all.
    EXPECT_TRUE(sawRecord);
    PartFile again(target);
    ASSERT_EQ(again.Open(u"https://alice:secret@h/p.msu"_s), PartFile::OpenResult::Opened);
    // The 10 bytes are kept although the record lacks the password, so the stored address and the
    // given one are compared without it.
    EXPECT_EQ(again.Size(), 10);
}

TEST(PartFile, StaleTemporariesGoAtTheWalksStart)
{
    QTemporaryDir root;
    const QString a = root.path() + u"/KB1/A"_s;
    QDir().mkpath(a);
    // Taken before the files are written: those left with their own time belong to this run, those
    // set an hour back do not.
    const QDateTime runStart = QDateTime::currentDateTime();
    const QDateTime earlier = runStart.addSecs(-3600);

    LeavePartial(a + u"/stale.msu"_s, "https://h/stale.msu");
    LeavePartial(a + u"/wanted.msu"_s, "https://h/wanted.msu");
    LeavePartial(a + u"/new.msu"_s, "https://h/new.msu");
    const QString oldStyle = a + u"/.old.msu.0123456789abcdef.part"_s;
    WriteBytes(oldStyle, "x");
    // A record without its partial file has nothing to continue.
    const QString orphanRecord = a + u'/' + PartFile::RecordName(u"gone.msu"_s);
    WriteBytes(orphanRecord, "url=x\n");
    const QString manifestCopy = root.path() + u"/.pwSHA256SUMS.new"_s;
    WriteBytes(manifestCopy, "half");
    const QString package = a + u"/kept.msu"_s;
    WriteBytes(package, "a package");
    for (const QString& name : QDir(a).entryList(QDir::Files | QDir::Hidden)) {
        // The first 19 of the 24 characters are common to the partial file and its record, so both
        // files of new.msu keep their fresh time.
        if (!name.startsWith(PartFile::PartialName(u"new.msu"_s).left(19)))
            Age(a + u'/' + name, earlier);
    }
    Age(manifestCopy, earlier);
    // Just as old as the stale files, but its name is no temporary one, so age alone must not
    // remove it.
    Age(package, earlier);

    // A transfer running in this process holds its partial file.
    const QString busyTarget = a + u"/busy.msu"_s;
    // Made after the loop above, so its partial file is aged separately. Being old is then no
    // reason to remove it, because the object below holds it open.
    LeavePartial(busyTarget, "https://h/busy.msu");
    Age(a + u'/' + PartFile::PartialName(u"busy.msu"_s), earlier);
    PartFile busy(busyTarget);
    ASSERT_EQ(busy.Open(u"https://h/busy.msu"_s), PartFile::OpenResult::Opened);

    // The callback is asked about the package's path, not the temporary's. Answering true keeps
    // both the partial file and the record of wanted.msu.
    const int removed = RemoveStaleTemporaries(root.path(), runStart, [&](const QString& target) {
        return target == a + u"/wanted.msu"_s;
    });
    QStringList left = QDir(a).entryList(QDir::Files | QDir::Hidden);
    // Both lists are sorted because the order of the hashed names is of no interest.
    left.sort();
    QStringList expected = {u"kept.msu"_s,
                            PartFile::PartialName(u"wanted.msu"_s),
                            PartFile::RecordName(u"wanted.msu"_s),
                            PartFile::PartialName(u"new.msu"_s),
                            PartFile::RecordName(u"new.msu"_s),
                            PartFile::PartialName(u"busy.msu"_s),
                            PartFile::RecordName(u"busy.msu"_s)};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_FALSE(QFileInfo::exists(manifestCopy));
    EXPECT_EQ(removed, 5); // stale partial and record, old style, orphan record, copy
}

// Below a trusted root the body is written in this user's private staging folder, where
// no other account can swap or change it between its check and its rename, and a later
// attempt (a restart) continues it there.
TEST(PartFile, BelowATrustedRootTheBodyIsStagedWhereNoOtherAccountReachesIt)
{
    QTemporaryDir top;
    const QString root = top.path() + u"/RvWinUPD"_s;
    const QString target = root + u"/KB1/X/p.msu"_s;
    const QString staging = root + u'/' + PartFile::StagingFolderName();
    // The staged name is made from the path below the root, not from the file name alone. Packages
    // of the same name in different folders share this staging folder and must not meet.
    const QString partial = staging + u'/' + PartFile::PartialName(u"KB1/X/p.msu"_s);
    const QString url = u"https://h/p.msu"_s;
    BodyValidators validators;
    validators.url = url;
    validators.etag = "\"e1\"";
    validators.length = 20;
    {
        PartFile file(target, root);
        ASSERT_EQ(file.Open(url), PartFile::OpenResult::Opened)
            << file.Failure().Reason().toStdString();
        ASSERT_TRUE(file.SaveValidators(validators));
        ASSERT_TRUE(file.Write("0123456789", 10));
        EXPECT_EQ(file.PartialPath(), partial);
    }
    struct stat status
    {
    };
    // lstat looks at the name itself, so a link to a folder would fail the check for a directory.
    ASSERT_EQ(::lstat(QFile::encodeName(staging).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_TRUE(QFileInfo(partial).isFile());
    // No temporary may lie next to the target, hidden ones included.
    EXPECT_TRUE(
        QDir(root + u"/KB1/X"_s).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // The walk's clean-up keeps it for the target it names.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
    // The start time is a minute ahead, so the partial file counts as old and only the callback's
    // answer keeps it.
    EXPECT_EQ(
        RemoveStaleTemporaries(root, later, [&](const QString& path) { return path == target; }),
        0);
    EXPECT_TRUE(QFileInfo(partial).isFile());

    PartFile again(target, root);
    ASSERT_EQ(again.Open(url), PartFile::OpenResult::Opened);
    EXPECT_EQ(again.Size(), 10);
    // 10 bytes were there and 10 more make the 20 given as the body's length.
    ASSERT_TRUE(again.Write("abcdefghij", 10));
    ASSERT_TRUE(again.Commit()) << again.Failure().Reason().toStdString();
    EXPECT_EQ(test::ReadBytes(target), QByteArray("0123456789abcdefghij"));
    // Commit leaves neither the partial file nor its record behind.
    EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Each row plants something at the staging folder's name: the transfer is refused, and
// nothing is written outside the tree.
TEST(PartFile, APlantedStagingFolderIsRefused)
{
    struct Case
    {
        const char* name;
        bool link; // else another account's folder, open to all
    };
    std::vector<Case> cases = {{"a link to a folder outside", true}};
    // Giving a folder to another account needs rights that not every run has, so this row is added
    // only where it can be planted.
    if (test::CanPlantForeignFiles())
        cases.push_back({"another account's folder", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir top;
        const QString root = top.path() + u"/RvWinUPD"_s;
        const QString outside = top.path() + u"/outside"_s;
        const QString staging = root + u'/' + PartFile::StagingFolderName();
        // The root must exist first, or there would be no place to plant the staging name.
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        if (c.link) {
            ASSERT_TRUE(QFile::link(outside, staging));
        } else {
            ASSERT_TRUE(QDir().mkpath(staging));
            ASSERT_TRUE(test::GiveToAnotherAccount(staging, true));
        }
        PartFile file(root + u"/KB1/X/p.msu"_s, root);
        EXPECT_EQ(file.Open(u"https://h/p.msu"_s), PartFile::OpenResult::Failed);
        // The reason has to name the staging folder, so that a failure for some other cause does
        // not pass as this refusal.
        EXPECT_TRUE(file.Failure().Reason().contains(PartFile::StagingFolderName() + u": "_s))
            << file.Failure().Reason().toStdString();
        EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        if (!c.link) {
            EXPECT_TRUE(
                QDir(staging).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
    }
}
