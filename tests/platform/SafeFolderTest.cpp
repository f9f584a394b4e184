/*
 * Checks that SafeFolder opens, makes and renames things only below a folder it holds, and that
 * the free functions for single paths follow matching rules. SetUp fills a temporary folder with
 * one object of each awkward kind, and the tests then ask for them by name. Results have two
 * layers: a Refused or Failed error with its reason, or a value, which may itself say that nothing
 * was there. The planted objects need POSIX calls, so on Windows the whole fixture is skipped.
 */
#include "platform/SafeFolder.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

class SafeFolderTest : public ::testing::Test
{
protected:
    // A skip or a failed assertion in here also keeps the test body from running, so the tests can
    // rely on m_folder being open.
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << test::kNoPlantedObjects;
#else
        ASSERT_TRUE(m_dir.isValid());
        test::WriteBytes(Path(u"own"_s), "mine");
        test::WriteBytes(Path(u"target"_s), "outside");
        test::WriteBytes(Path(u"twice"_s), "two names");
        ASSERT_TRUE(QDir().mkpath(Path(u"folder"_s)));
        // The link targets are relative, so they resolve beside the link, inside the temporary
        // folder.
        ASSERT_EQ(::symlink("target", Encoded(u"link"_s)), 0);
        ASSERT_EQ(::symlink("folder", Encoded(u"linked-folder"_s)), 0);
        // Nothing ever opens the other end, so a plain blocking open of this FIFO would hang the
        // test instead of failing it.
        ASSERT_EQ(::mkfifo(Encoded(u"fifo"_s), 0600), 0);
        // Both names now lead to one file with a link count of two, so "twice" itself is the
        // hard-linked file that gets refused.
        ASSERT_EQ(::link(Encoded(u"twice"_s), Encoded(u"second-name"_s)), 0);
        auto opened = SafeFolder::Open(m_dir.path());
        ASSERT_TRUE(opened) << opened.Failure().Reason().toStdString();
        m_folder = std::move(*opened);
#endif
    }

    QString Path(const QString& name) const
    {
        return m_dir.path() + u'/' + name;
    }
    QByteArray Encoded(const QString& name) const
    {
        // The result is a temporary that lives until the end of the full expression, long enough
        // for the system call it is passed to.
        return QFile::encodeName(Path(name));
    }

    QTemporaryDir m_dir;
    SafeFolder m_folder;
};

// What stands under a name decides the kind: anything but this user's own file with one
// name is refused, a name that is not one is a failure, and the words stay the system's.
TEST_F(SafeFolderTest, WhatStandsUnderANameIsRefusedOrFailsAsItIs)
{
    using namespace OpenMode;
    // The last row asks for a path with a slash. Its reason is about the name rather than a
    // missing file, although folder/own does not exist either.
    struct Case
    {
        const char* name;
        int flags;
        ErrorKind kind;
        const char* reason;
    };
    const Case cases[] = {
        {"link", kWriteOnly | kTruncate, ErrorKind::Refused, "is a symbolic link"},
        {"fifo", kWriteOnly, ErrorKind::Refused, "not a regular file"},
        {"fifo", kReadOnly, ErrorKind::Refused, "not a regular file"},
        {"folder", kReadOnly, ErrorKind::Refused, "not a regular file"},
        {"twice", kReadWrite, ErrorKind::Refused, "has another name (a hard link)"},
        {"absent", kReadOnly, ErrorKind::Failed, "No such file or directory"},
        {"folder/own", kReadOnly, ErrorKind::Failed, "not a single file name"},
    };
    for (const Case& row : cases) {
        const QString name = QString::fromLatin1(row.name);
        SCOPED_TRACE(name.toStdString());
        const auto file = m_folder.OpenOwnFile(name, row.flags);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.Failure().Kind(), row.kind);
        // A reason is the full path, a colon and the words, for example "<folder>/link: is a
        // symbolic link".
        EXPECT_EQ(file.Failure().Reason(), Path(name) + u": "_s + QString::fromLatin1(row.reason));
    }
    // Nothing was written through the link, and this user's own file opens.
    EXPECT_EQ(test::ReadBytes(Path(u"target"_s)), "outside");
    const auto own = m_folder.OpenOwnFile(u"own"_s, OpenMode::kReadOnly);
    ASSERT_TRUE(own) << own.Failure().Reason().toStdString();
    // A failed read turns into empty bytes, so it shows up as a mismatch with "mine" and not as
    // access to an empty optional.
    EXPECT_EQ(ReadRest(own->Get()).value_or(QByteArray()), "mine");

    // Another account's file, when this test may give one away.
    if (test::CanPlantForeignFiles() && test::GiveToAnotherAccount(Path(u"own"_s))) {
        // This comes last because the file has changed owner and can no longer serve as this
        // user's own.
        const auto foreign = m_folder.OpenOwnFile(u"own"_s, OpenMode::kReadOnly);
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.Failure().Kind(), ErrorKind::Refused);
        EXPECT_EQ(foreign.Failure().Reason(), Path(u"own"_s) + u": belongs to another user"_s);
    }
}

TEST_F(SafeFolderTest, FoldersBelowAreReachedWithoutALink)
{
    // The link leads to a real folder, so it is the link itself that is turned down, not a missing
    // target.
    const auto linked = m_folder.OpenBelow(u"linked-folder"_s);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.Failure().Kind(), ErrorKind::Refused);
    EXPECT_EQ(linked.Failure().Reason(), Path(u"linked-folder"_s) + u": is a symbolic link"_s);
    // Nothing is made through the link either.
    EXPECT_FALSE(m_folder.OpenBelow(u"linked-folder/deeper"_s, true));
    // This is where the new folder would have appeared had the link been followed.
    EXPECT_FALSE(QFileInfo::exists(Path(u"folder/deeper"_s)));

    // A plain file where a folder is expected counts as Failed; Refused is kept for things such as
    // the link above.
    const auto file = m_folder.OpenBelow(u"own"_s);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.Failure().Kind(), ErrorKind::Failed);

    // With true, missing levels are made on the way, here both "new" and "below".
    const auto made = m_folder.OpenBelow(u"new/below"_s, true);
    ASSERT_TRUE(made) << made.Failure().Reason().toStdString();
    EXPECT_EQ(made->Path(), Path(u"new/below"_s));
    EXPECT_TRUE(QFileInfo(Path(u"new/below"_s)).isDir());

    const auto opened = SafeFolder::Open(Path(u"absent"_s));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Failure().Reason(), Path(u"absent"_s) + u": No such file or directory"_s);
}

TEST_F(SafeFolderTest, RenameSaysWhichNameFailed)
{
    // Rename returns an Error, which is false on success. The file has two names and still moves:
    // the rule of one name applies to opening, not to renaming.
    ASSERT_FALSE(m_folder.Rename(u"twice"_s, m_folder, u"renamed"_s));
    EXPECT_EQ(test::ReadBytes(Path(u"renamed"_s)), "two names");
    EXPECT_FALSE(QFileInfo::exists(Path(u"twice"_s)));
    const Error missing = m_folder.Rename(u"absent"_s, m_folder, u"other"_s);
    EXPECT_EQ(missing.Kind(), ErrorKind::Failed);
    EXPECT_EQ(missing.Reason(), Path(u"other"_s) + u": No such file or directory"_s);
}

// Nothing there is no failure; something refused is one, and is never read.
TEST_F(SafeFolderTest, AFileOfOursThatIsNotThereIsNoRefusal)
{
    const auto absent = m_folder.OpenOwnForReading(u"absent"_s);
    ASSERT_TRUE(absent) << absent.Failure().Reason().toStdString();
    EXPECT_FALSE(absent->Valid());
    // A missing folder on the way counts the same as a missing file.
    for (const QString& path : {Path(u"absent"_s), Path(u"no-folder/file"_s)}) {
        const auto bytes = ReadOwnFileAt(path);
        ASSERT_TRUE(bytes) << bytes.Failure().Reason().toStdString();
        // The outer result succeeded, and the optional inside it is empty: nothing was there to
        // read.
        EXPECT_FALSE(*bytes);
        const auto named = OpenNamedFile(path);
        ASSERT_TRUE(named) << named.Failure().Reason().toStdString();
        EXPECT_FALSE(named->Valid());
    }
    const auto own = ReadOwnFileAt(Path(u"own"_s));
    ASSERT_TRUE(own && *own);
    EXPECT_EQ(**own, "mine");

    for (const QString& name : {u"link"_s, u"fifo"_s}) {
        const auto refused = ReadOwnFileAt(Path(name));
        ASSERT_FALSE(refused) << name.toStdString();
        EXPECT_EQ(refused.Failure().Kind(), ErrorKind::Refused);
    }
    // A link the user named is followed; a FIFO is refused without a wait.
    const auto followed = OpenNamedFile(Path(u"link"_s));
    // Unlike ReadOwnFileAt, which refuses this same link, OpenNamedFile goes through it and reads
    // the target's bytes.
    ASSERT_TRUE(followed && followed->Valid());
    EXPECT_EQ(ReadRest(followed->Get()).value_or(QByteArray()), "outside");
    const auto fifo = OpenNamedFile(Path(u"fifo"_s));
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.Failure().Kind(), ErrorKind::Refused);
    EXPECT_EQ(fifo.Failure().Reason(), Path(u"fifo"_s) + u": not a regular file"_s);
}

} // namespace
