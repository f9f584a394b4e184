// The platform room's own POSIX answers on Windows are under test here too.
#include "platform/win/PosixOnWindows.h"

#include "TestSupport.h"
#include "platform/FileSync.h"
#include "platform/FreeSpace.h"
#include "platform/ProductPaths.h"
#include "platform/SafeFolder.h"
#include "platform/Settings.h"
#include "platform/Sha256.h"
#include "platform/SystemStandIn.h"
#include "platform/Terminal.h"
#include "platform/TextCase.h"
#include "platform/win/WinFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <windows.h>

#include <io.h>
#include <sddl.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// A path in the form the wide Win32 calls take: backslashes and wchar_t.
std::wstring Native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The handle still belongs to the descriptor and must not be closed on its own.
HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// Gives each test a temporary folder that is also held open as a SafeFolder.
class WindowsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        auto opened = SafeFolder::Open(m_dir.path());
        ASSERT_TRUE(opened) << opened.Failure().Reason().toStdString();
        m_folder = std::move(*opened);
    }

    // Declared before m_folder and so destroyed after it: the held handle is gone by the time the
    // temporary folder is deleted, which an open handle could prevent.
    QTemporaryDir m_dir;
    SafeFolder m_folder;
};

TEST_F(WindowsFiles, OwnFileIsWrittenAndReadBack)
{
    // O_CREAT with O_EXCL demands that this call makes the file.
    auto file = m_folder.OpenOwnFile(u"a.bin"_s, O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(file) << file.Failure().Reason().toStdString();
    ASSERT_TRUE(WriteAll(file->Get(), "twelve bytes", 12));
    // Closed first, so that the reading and the later opens meet no handle left from the writing.
    file->Reset();
    EXPECT_EQ(test::ReadBytes(m_dir.filePath(u"a.bin"_s)), "twelve bytes");
    // O_EXCL: a second creation fails.
    EXPECT_FALSE(m_folder.OpenOwnFile(u"a.bin"_s, O_WRONLY | O_CREAT | O_EXCL));
    // O_TRUNC empties it only once it is known to be ours.
    auto again = m_folder.OpenOwnFile(u"a.bin"_s, O_WRONLY | O_TRUNC);
    ASSERT_TRUE(again) << again.Failure().Reason().toStdString();
    again->Reset();
    EXPECT_EQ(QFileInfo(m_dir.filePath(u"a.bin"_s)).size(), 0);
}

// Makes a link to a file and one to a folder, then tries each way in: writing, reading, opening a
// folder and making one below it. What the links point to must stay untouched.
TEST_F(WindowsFiles, SymbolicLinksAreNeverFollowed)
{
    test::WriteBytes(m_dir.filePath(u"target.txt"_s), "outside");
    QDir().mkpath(m_dir.filePath(u"elsewhere"_s));
    // The flag lets an account without administrator rights make links where Windows is in
    // developer mode.
    const bool fileLink = ::CreateSymbolicLinkW(Native(m_dir.filePath(u"link.txt"_s)).c_str(),
                                                Native(m_dir.filePath(u"target.txt"_s)).c_str(),
                                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const bool folderLink = ::CreateSymbolicLinkW(
        Native(m_dir.filePath(u"linked"_s)).c_str(), Native(m_dir.filePath(u"elsewhere"_s)).c_str(),
        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    ASSERT_TRUE(fileLink && folderLink) << "CreateSymbolicLinkW: " << ::GetLastError();
    // The return values alone do not prove that a link exists, so the file system is asked as
    // well.
    if (!QFileInfo(m_dir.filePath(u"link.txt"_s)).isSymLink())
        GTEST_SKIP() << "Wine lacks CreateSymbolicLinkW (it answers TRUE and makes no link): "
                        "the refusal of links is tested on Linux";

    // The first open asks for O_TRUNC: had the link been followed, target.txt would be emptied,
    // which the comparison with "outside" further down would show.
    for (const Error& error : {m_folder.OpenOwnFile(u"link.txt"_s, O_WRONLY | O_TRUNC).Failure(),
                               m_folder.OpenForReading(u"link.txt"_s).Failure(),
                               m_folder.OpenBelow(u"linked"_s).Failure()}) {
        EXPECT_EQ(error.Kind(), ErrorKind::Refused);
        EXPECT_TRUE(error.Reason().endsWith(u"is a symbolic link"_s))
            << error.Reason().toStdString();
    }
    // With true OpenBelow makes missing folders. The refusal has to come before anything is made,
    // or "deeper" would appear inside the folder the link points to.
    EXPECT_FALSE(m_folder.OpenBelow(u"linked/deeper"_s, true));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(u"elsewhere/deeper"_s)));
    EXPECT_EQ(test::ReadBytes(m_dir.filePath(u"target.txt"_s)), "outside");

    const auto status = m_folder.Stat(u"link.txt"_s);
    ASSERT_TRUE(status);
    // Stat describes the link itself and not the file behind it.
    EXPECT_TRUE(S_ISLNK(status->st_mode));
    EXPECT_TRUE(
        QDir::fromNativeSeparators(m_folder.LinkTarget(u"link.txt"_s)).endsWith(u"/target.txt"_s))
        << m_folder.LinkTarget(u"link.txt"_s).toStdString();
    // Removing the link leaves what it points to.
    EXPECT_TRUE(m_folder.Remove(u"linked"_s));
    // Following the link while removing it would have taken this folder away.
    EXPECT_TRUE(QFileInfo(m_dir.filePath(u"elsewhere"_s)).isDir());
}

TEST_F(WindowsFiles, HardLinkedFileIsRefused)
{
    test::WriteBytes(m_dir.filePath(u"one"_s), "x");
    ASSERT_TRUE(::CreateHardLinkW(Native(m_dir.filePath(u"two"_s)).c_str(),
                                  Native(m_dir.filePath(u"one"_s)).c_str(), nullptr));
    // Both names are equal to the file system, so even the name that came first is refused:
    // writing through it would change the file under its other name too.
    const Error error = m_folder.OpenOwnFile(u"one"_s, O_RDWR).Failure();
    EXPECT_EQ(error.Kind(), ErrorKind::Refused);
    EXPECT_TRUE(error.Reason().endsWith(u"has another name (a hard link)"_s))
        << error.Reason().toStdString();
}

TEST_F(WindowsFiles, NamesWindowsWouldReadOtherwiseAreRefused)
{
    // On Windows a colon names a second stream of the file "a", and a backslash separates folders
    // although POSIX allows it in a name. The other two would lead out of the folder or below it.
    for (const QString& name : {u"a:stream"_s, u"..\\up"_s, u"a/b"_s, u".."_s}) {
        // O_CREAT, so that a name let through would succeed and show, instead of failing because
        // no such file exists.
        const auto file = m_folder.OpenOwnFile(name, O_WRONLY | O_CREAT);
        ASSERT_FALSE(file) << name.toStdString();
        EXPECT_TRUE(file.Failure().Reason().endsWith(u"not a single file name"_s))
            << file.Failure().Reason().toStdString();
    }
}

TEST_F(WindowsFiles, RenameReplacesTheTargetWhole)
{
    test::WriteBytes(m_dir.filePath(u"old"_s), "old");
    test::WriteBytes(m_dir.filePath(u"new.tmp"_s), "new");
    const auto below = m_folder.OpenBelow(u"sub"_s, true);
    ASSERT_TRUE(below);
    // The target exists already, and its old content must give way to the new in one step.
    Error error = m_folder.Rename(u"new.tmp"_s, m_folder, u"old"_s);
    ASSERT_FALSE(error) << error.Reason().toStdString();
    EXPECT_EQ(test::ReadBytes(m_dir.filePath(u"old"_s)), "new");
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(u"new.tmp"_s)));
    // Moves between two folders that are both held open, which must not block the rename.
    error = m_folder.Rename(u"old"_s, *below, u"moved"_s);
    ASSERT_FALSE(error) << error.Reason().toStdString();
    EXPECT_EQ(test::ReadBytes(m_dir.filePath(u"sub/moved"_s)), "new");
    EXPECT_TRUE(below->Sync());
    // Just the moved file: "." and ".." are not listed.
    EXPECT_EQ(below->Entries(), QStringList{u"moved"_s});
}

TEST_F(WindowsFiles, HeldFolderCannotBeSwapped)
{
    // Kept in a variable because the folder is protected only while it is held; a temporary would
    // have let go before the move is tried.
    const auto held = m_folder.OpenBelow(u"tree"_s, true);
    ASSERT_TRUE(held);
    // Held without delete sharing: the name cannot be moved away and replaced.
    EXPECT_FALSE(::MoveFileExW(Native(m_dir.filePath(u"tree"_s)).c_str(),
                               Native(m_dir.filePath(u"gone"_s)).c_str(), 0));
}

TEST_F(WindowsFiles, StatusRecordsTellFilesApart)
{
    test::WriteBytes(m_dir.filePath(u"one"_s), "abc");
    test::WriteBytes(m_dir.filePath(u"two"_s), "abcd");
    const auto one = m_folder.Stat(u"one"_s);
    const auto two = m_folder.Stat(u"two"_s);
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(S_ISREG(one->st_mode));
    EXPECT_EQ(one->st_size, 3);
    // Two files in one folder must differ here, or code that compares records would take one for
    // the other.
    EXPECT_NE(one->st_ino, two->st_ino);
    // A file made by this account must carry the same user number that geteuid() gives, as that is
    // how ownership is compared.
    EXPECT_EQ(one->st_uid, ::geteuid());
    const auto open = m_folder.OpenForReading(u"one"_s);
    ASSERT_TRUE(open);
    // Asks whether the name still leads to the file behind the open descriptor.
    EXPECT_TRUE(m_folder.Holds(u"one"_s, open->Get()));
    EXPECT_FALSE(m_folder.Holds(u"two"_s, open->Get()));
    EXPECT_FALSE(m_folder.Stat(u"missing"_s));
}

TEST_F(WindowsFiles, LongPathsWork)
{
    // Twelve names of 35 characters, each with a slash, make 432 characters, well past the classic
    // Windows limit of 260.
    QString relative;
    for (int i = 0; i < 12; ++i)
        relative += u"/a-rather-long-folder-name-of-thirty"_s;
    // Without its first character, the slash, the path is relative to the held folder.
    const auto deep = m_folder.OpenBelow(relative.mid(1), true);
    ASSERT_TRUE(deep) << deep.Failure().Reason().toStdString();
    // Guards the premise: were the names shortened, the test would no longer reach a long path.
    EXPECT_GT(m_dir.path().size() + relative.size(), 300);
    const auto file = deep->OpenOwnFile(u"f"_s, O_WRONLY | O_CREAT);
    ASSERT_TRUE(file) << file.Failure().Reason().toStdString();
    EXPECT_TRUE(WriteAll(file->Get(), "deep", 4));
    EXPECT_TRUE(SyncDescriptor(file->Get()));
}

TEST_F(WindowsFiles, LockKeepsOtherHoldersOutButNotReaders)
{
    test::WriteBytes(m_dir.filePath(u"lock"_s), "data");
    // Two separate opens of one file. A failed open gives an empty descriptor, which the ASSERT
    // below catches for both.
    FileDescriptor first = m_folder.OpenOwnFile(u"lock"_s, O_RDWR).ValueOr(FileDescriptor());
    FileDescriptor second = m_folder.OpenOwnFile(u"lock"_s, O_RDWR).ValueOr(FileDescriptor());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(TryLockDescriptor(first.Get()));
    // Refused although both descriptors belong to one process: the lock goes with the open file
    // and not with the process.
    EXPECT_FALSE(TryLockDescriptor(second.Get()));
    char bytes[4] = {};
    // Windows keeps other handles from reading bytes under an exclusive lock, so a lock laid over
    // the data itself would make this read fail.
    EXPECT_EQ(::pread(second.Get(), bytes, 4, 0), 4);
    // Closing the descriptor releases the lock, with no unlock call.
    first.Reset();
    EXPECT_TRUE(TryLockDescriptor(second.Get()));
}

TEST_F(WindowsFiles, FreeSpaceIsAskedAtTheNearestFolder)
{
    const auto here = FreeBytes(m_dir.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0);
    // None of these three folders exists; the answer has to come from the nearest one above that
    // does.
    EXPECT_TRUE(FreeBytes(m_dir.filePath(u"not/yet/made"_s)));
}

TEST(WindowsSha256, KnownDigestAndFile)
{
    Sha256 hash;
    hash.Add("abc", 3);
    EXPECT_EQ(hash.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Goes on after a digest was taken: the next one is that of "abcd", so HexDigest must leave
    // the running state as it was.
    hash.Add("d", 1);
    EXPECT_EQ(hash.HexDigest(), "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");
    QTemporaryDir dir;
    test::WriteBytes(dir.filePath(u"f"_s), "abc");
    const auto folder = SafeFolder::Open(dir.path());
    ASSERT_TRUE(folder);
    const auto file = folder->OpenForReading(u"f"_s);
    ASSERT_TRUE(file);
    // The same three bytes read from a file must give the digest of "abc" above.
    EXPECT_EQ(Sha256::HexOfFile(file->Get()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WindowsTerminal, AFileIsNoConsole)
{
    QTemporaryDir dir;
    test::WriteBytes(dir.filePath(u"f"_s), "x");
    const auto folder = SafeFolder::Open(dir.path());
    ASSERT_TRUE(folder);
    const auto file = folder->OpenForReading(u"f"_s);
    ASSERT_TRUE(file);
    EXPECT_FALSE(IsCapableTerminal(file->Get()));
    // A file has no width, so there is no value, not even a default number of columns.
    EXPECT_FALSE(TerminalColumns(file->Get()));
}

TEST(WindowsPrivateFolder, MadePrivateAndALooserOneRefused)
{
    QTemporaryDir dir;
    const QString made = dir.filePath(u"wq"_s);
    Error error = EnsurePrivateFolder(made);
    ASSERT_FALSE(error) << error.Reason().toStdString();
    const auto folder = SafeFolder::Open(made);
    ASSERT_TRUE(folder);
    // Looks at the access list through the held handle, so it is the folder just opened that is
    // judged.
    EXPECT_TRUE(win::AccessListIsPrivate(HandleOf(folder->Descriptor())));
    // A second call meets the folder it made before and must accept it, as on each later start of
    // the program.
    error = EnsurePrivateFolder(made);
    EXPECT_FALSE(error) << error.Reason().toStdString();

    // A folder that also lets Everyone in, as another account could have left it.
    PSECURITY_DESCRIPTOR open = nullptr;
    // The text is in Microsoft's SDDL: P cuts off inherited entries, and the one entry allows (A)
    // full access (FA) to Everyone (WD), passed on to files and folders inside (OICI).
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, open, FALSE};
    const QString loose = dir.filePath(u"loose"_s);
    // The attributes only point to the descriptor, so it may be freed after this call and not
    // before.
    ASSERT_TRUE(::CreateDirectoryW(Native(loose).c_str(), &attributes));
    ::LocalFree(open);
    // The loose folder is refused with a reason; it is not taken over and tightened.
    error = EnsurePrivateFolder(loose);
    EXPECT_TRUE(error.Reason().endsWith(u"its access list lets other accounts in"_s))
        << error.Reason().toStdString();
}

TEST(WindowsDefaults, PlainCopiesInCWqAndTheRealRegistry)
{
    EXPECT_EQ(Settings::DefaultPlainFolder(), u"C:/wq"_s);
    EXPECT_TRUE(Settings::DefaultRegistryFile().isEmpty());
}

// The user key of the product, written for real and read back through ProductPaths.
class WindowsRegistry : public ::testing::Test
{
protected:
    static constexpr const wchar_t* kKey =
        L"SOFTWARE\\VB and VBA Program Settings\\HALVENSCAN\\Config";

    // Runs after a failed ASSERT too, so the key does not stay in the user's registry. The flag
    // names the same 32-bit view in which the test makes the key.
    void TearDown() override { ::RegDeleteKeyExW(HKEY_CURRENT_USER, kKey, KEY_WOW64_32KEY, 0); }
};

TEST_F(WindowsRegistry, UserKeyGivesTheDataFolder)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = L"D:\\Data\\Here";
    // The size is in bytes and includes the closing null: 12 characters and the null are 13 * 2 =
    // 26 bytes.
    ASSERT_EQ(::RegSetValueExW(key, L"WQPath", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::RegCloseKey(key);

    QTemporaryDir dir;
    Settings settings;
    settings.programFolder = dir.path();
    const SystemStandIn system{QString()};
    const ProductPaths paths(settings, system, ProductPaths::Resolve::LookOnly);
    // The value comes back as written, with backslashes; the parent is the same path without its
    // last part.
    EXPECT_EQ(paths.m_dataFolder, u"D:\\Data\\Here"_s);
    EXPECT_EQ(paths.m_dataParentFolder, u"D:\\Data"_s);
    EXPECT_TRUE(paths.m_hasIsWow64Process);
}

TEST(WindowsShellFolders, KnownFoldersAnswer)
{
    const SystemStandIn system{QString()};
    const auto windows = system.ShellFolderPath(ShellFolder::Windows);
    const auto common = system.ShellFolderPath(ShellFolder::CommonAppData);
    ASSERT_TRUE(windows && common);
    // Case is ignored, as Windows installations spell this folder in different ways. The test
    // expects Windows on drive C.
    EXPECT_EQ(windows->compare(u"C:/windows"_s, Qt::CaseInsensitive), 0) << windows->toStdString();
    EXPECT_TRUE(QFileInfo(*common).isDir()) << common->toStdString();
    EXPECT_TRUE(system.ShellFolderPath(ShellFolder::ProgramFilesX86));
    // A key that does not exist must give nothing; the next line proves that the hive can be read
    // at all, so this answer is not just a failure to open anything.
    EXPECT_FALSE(system.OpenKey(RegistryHive::LocalMachine, u"SOFTWARE\\No Such Key At All"_s));
    EXPECT_TRUE(system.OpenKey(RegistryHive::LocalMachine, u"SOFTWARE\\Microsoft"_s));
}

} // namespace
