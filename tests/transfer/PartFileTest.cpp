/*
 * Tests the two hidden files a transfer keeps beside its target, a partial body and a record of
 * validators, through naming, reopening and cleanup. LeavePartial() builds that state by writing
 * ten bytes and letting the PartFile go without a commit. The reopening test then claims the same
 * target again, and the cleanup test sets such files back in time with Age() before it runs
 * RemoveStaleTemporaries().
 */
#include "TestSupport.h"

#include "platform/FileSync.h"
#include "transfer/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace patchwell;
using patchwell::test::WriteBytes;

namespace {

void Age(const QString& path, const QDateTime& when)
{
    // QFileDevice sets times only on an open file, and ReadWrite without Truncate keeps the
    // contents.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// A partial file with its validators, as an interrupted transfer leaves them.
void LeavePartial(const QString& target, const char* url)
{
    // Leaving the scope ends this owner's claim on the target, so a later PartFile can open it.
    PartFile file(target);
    ASSERT_EQ(file.Open(QString::fromLatin1(url)), PartFile::OpenResult::Opened);
    BodyValidators validators;
    validators.url = QString::fromLatin1(url);
    validators.etag = "\"e1\"";
    validators.length = 100;
    ASSERT_TRUE(file.SaveValidators(validators));
    ASSERT_TRUE(file.Write("0123456789", 10));
}

} // namespace

TEST(PartFile, TheTemporaryNameIsShortFixedAndStable)
{
    // The second name has 244 characters, yet its temporary name must stay at 24 like the others.
    const QString names[] = {u"a"_s, QString(240, u'k') + u".msu"_s, u"Firefox Setup 1.msi"_s};
    for (const QString& name : names) {
        EXPECT_EQ(PartFile::PartialName(name).size(), 24);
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
        // `again` still holds the target, and the claim counts even within one process. The inner
        // scope must end before `other` can open below.
        PartFile rival(target);
        EXPECT_EQ(rival.Open(u"https://h/p.msu"_s), PartFile::OpenResult::Busy);
    }
    // Another address for the same target starts over.
    PartFile other(target);
    ASSERT_EQ(other.Open(u"https://mirror/p.msu"_s), PartFile::OpenResult::Opened);
    EXPECT_EQ(other.Size(), 0);
}

TEST(PartFile, StaleTemporariesGoAtTheWalksStart)
{
    QTemporaryDir root;
    const QString a = root.path() + u"/KB1/A"_s;
    QDir().mkpath(a);
    const QDateTime runStart = QDateTime::currentDateTime();
    const QDateTime earlier = runStart.addSecs(-3600);

    LeavePartial(a + u"/stale.msu"_s, "https://h/stale.msu");
    LeavePartial(a + u"/wanted.msu"_s, "https://h/wanted.msu");
    LeavePartial(a + u"/new.msu"_s, "https://h/new.msu");
    const QString oldStyle = a + u"/.old.msu.0123456789abcdef.part"_s;
    WriteBytes(oldStyle, "x");
    const QString orphanRecord = a + u'/' + PartFile::RecordName(u"gone.msu"_s);
    WriteBytes(orphanRecord, "url=x\n");
    const QString manifestCopy = root.path() + u"/.pwSHA256SUMS.new"_s;
    WriteBytes(manifestCopy, "half");
    const QString package = a + u"/kept.msu"_s;
    WriteBytes(package, "a package");
    for (const QString& name : QDir(a).entryList(QDir::Files | QDir::Hidden)) {
        // The first 19 of the 24 characters leave out the ending that tells partial from record,
        // so both files of new.msu keep their fresh time.
        if (!name.startsWith(PartFile::PartialName(u"new.msu"_s).left(19)))
            Age(a + u'/' + name, earlier);
    }
    Age(manifestCopy, earlier);
    Age(package, earlier);

    // A transfer running in this process holds its partial file.
    const QString busyTarget = a + u"/busy.msu"_s;
    // Made after the ageing loop, so only the partial file is set back. It has to be held open
    // during the cleanup, since it is both old and unwanted.
    LeavePartial(busyTarget, "https://h/busy.msu");
    Age(a + u'/' + PartFile::PartialName(u"busy.msu"_s), earlier);
    PartFile busy(busyTarget);
    ASSERT_EQ(busy.Open(u"https://h/busy.msu"_s), PartFile::OpenResult::Opened);

    // A file is spared for a wanted target, a fresh time, a holder, or a name that is not
    // temporary. kept.msu is old too and stays for the last reason.
    const int removed = RemoveStaleTemporaries(root.path(), runStart, [&](const QString& target) {
        return target == a + u"/wanted.msu"_s;
    });
    QStringList left = QDir(a).entryList(QDir::Files | QDir::Hidden);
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
