/*
 * Checks how ProductPaths works out its folders, with one INI file playing both the registry and
 * the system's own answers. Resolve writes that file and builds the paths from it in a single
 * step, so whatever a test wants on disk, such as WQPath.ini, has to be there before the call. The
 * tests then compare the public fields, which apart from the program folder come back in capitals.
 */
#include "platform/ProductPaths.h"
#include "TestSupport.h"
#include "platform/Settings.h"
#include "platform/SystemStandIn.h"
#include "platform/TextCase.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Ends in a newline so that value lines can be appended directly. With nothing appended, the key
// exists but holds no value, which is a case of its own below.
constexpr auto kHklmConfig = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvelo\\Vellumar\\Config]\n";
constexpr auto kHkcuConfig =
    "[HKEY_CURRENT_USER\\SOFTWARE\\VB and VBA Program Settings\\HALVENSCAN\\Config]\n";

class ProductPathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The mixed case makes the conversion visible: m_programFolder has to keep it, while
        // m_dataFolder must lose it.
        m_program = m_dir.filePath(u"Program Folder"_s);
        m_common = m_dir.filePath(u"common"_s);
        QDir().mkpath(m_program);
        QDir().mkpath(m_common);
        m_settings.programFolder = m_program;
        m_settings.registryFile = m_dir.filePath(u"registry.ini"_s);
    }

    // Registry text with the shell's common data folder, plus extra.
    ProductPaths Resolve(const QByteArray& registry, bool withShell = true)
    {
        // The shell section goes after the caller's text, so that text has to be empty or end in a
        // newline; otherwise the section header would run on from the last value. Without the
        // shell, the Windows, system and program files answers are missing too, not just the
        // common data folder.
        QByteArray text = registry;
        if (withShell)
            text += "[Shell Folders]\nCommonAppData=" + m_common.toUtf8() +
                    "\nWindows=/win\nSystem=/win/sys\nSystemX86=/win/sys32\nProgramFilesX86=/pf\n";
        test::WriteBytes(m_settings.registryFile, text);
        return ProductPaths(m_settings, SystemStandIn(m_settings.registryFile));
    }

    void WriteWqPath(const QByteArray& value)
    {
        // The ProductPaths constructor has not run yet at this point, so the folder has to be made
        // here.
        QDir().mkpath(m_common + u"/Vellumar"_s);
        test::WriteBytes(m_common + u"/Vellumar/WQPath.ini"_s, "[WQPATH]\nWQPATH=" + value + "\n");
    }

    QTemporaryDir m_dir;
    QString m_program, m_common;
    Settings m_settings;
};

TEST_F(ProductPathsTest, NothingConfiguredGivesTheProgramFolderInCapitals)
{
    const ProductPaths paths = Resolve("");
    EXPECT_EQ(paths.m_programFolder, m_program); // keeps its letter case
    EXPECT_EQ(paths.m_dataFolder, UpperCaseInCLocale(m_program));
    EXPECT_EQ(paths.m_dataParentFolder, UpperCaseInCLocale(m_dir.path()));
    EXPECT_EQ(paths.m_commonDataFolder, UpperCaseInCLocale(m_common + u"/Vellumar"_s));
    // The folder on disk keeps the case of the shell's answer although the field is in capitals.
    // On a file system that tells case apart these are two different paths.
    EXPECT_TRUE(QFileInfo(m_common + u"/Vellumar"_s).isDir()); // created on the way
    EXPECT_EQ(paths.m_windowsFolder, u"/WIN"_s);
    EXPECT_EQ(paths.m_systemFolder, u"/WIN/SYS"_s);
    EXPECT_EQ(paths.m_systemX86Folder, u"/WIN/SYS32"_s);
    EXPECT_EQ(paths.m_programFilesFolder, u"/PF"_s);
    EXPECT_FALSE(paths.m_hasIsWow64Process);
    EXPECT_FALSE(paths.m_isWow64);
}

TEST_F(ProductPathsTest, FallbackChainForTheDataFolder)
{
    // The first registry key that exists decides, even without a value: with only Other=1 under
    // HKLM the answer is empty, and neither /u nor /ini is used. Value names match in any case, as
    // the wqpath row shows.
    const struct
    {
        const char* what;
        QByteArray registry;
        QByteArray wqPath; // empty: no WQPath.ini
        QString expected;  // "<program>" for the program folder
    } cases[] = {
        {"HKLM value wins",
         QByteArray(kHklmConfig) + "WQPath=/srv/wq\n" + kHkcuConfig + "WQPath=/u\n", "/ini",
         u"/SRV/WQ"_s},
        {"HKLM key without value: empty, no fallback",
         QByteArray(kHklmConfig) + "Other=1\n" + kHkcuConfig + "WQPath=/u\n", "/ini", u""_s},
        {"HKCU when HKLM is absent", QByteArray(kHkcuConfig) + "wqpath=/home/u/wq\n", "/ini",
         u"/HOME/U/WQ"_s},
        {"HKCU key without value: empty", QByteArray(kHkcuConfig), "/ini", u""_s},
        {"INI file next", "", "/data/Patchwell", u"/DATA/PATCHWELL"_s},
        {"INI file NO_PATH in any case", "", "no_path", u"<program>"_s},
        {"INI file with quotes and blanks", "", "  \"/q/Wq\"  ", u"/Q/WQ"_s},
        {"non-ASCII letters stay as they are", "", "/d\xc3\xa9p\xc3\xb4t", u"/D\u00e9P\u00f4T"_s},
    };
    for (const auto& c : cases) {
        // The rows share one common folder, so a row without a WQPath.ini would otherwise read the
        // one left by the row before.
        QFile::remove(m_common + u"/Vellumar/WQPath.ini"_s);
        if (!c.wqPath.isEmpty())
            WriteWqPath(c.wqPath);
        const ProductPaths paths = Resolve(c.registry);
        const QString expected =
            c.expected == u"<program>"_s ? UpperCaseInCLocale(m_program) : c.expected;
        EXPECT_EQ(paths.m_dataFolder, expected) << c.what;
    }
}

TEST_F(ProductPathsTest, ParentFolderIsCutAtTheLastSeparator)
{
    // Both kinds of slash count as separators. Without one the whole value is its own parent, and
    // /top, cut at its leading slash, leaves an empty string.
    const struct
    {
        QByteArray value;
        QString parent;
    } cases[] = {{"/a/b/c", u"/A/B"_s},
                 {"D:\\Data\\Wq", u"D:\\DATA"_s},
                 {"nofolder", u"NOFOLDER"_s},
                 {"/top", u""_s}};
    for (const auto& c : cases) {
        const ProductPaths paths = Resolve(QByteArray(kHklmConfig) + "WQPath=" + c.value + "\n");
        EXPECT_EQ(paths.m_dataParentFolder, c.parent) << c.value.toStdString();
    }
}

TEST_F(ProductPathsTest, CommonDataFolderFallsBackToTheRegistryThenToNothing)
{
    const QString fromRegistry = m_dir.filePath(u"regcommon"_s);
    QDir().mkpath(fromRegistry);
    // The registry spells the value "Common AppData", with a space, where the shell section has
    // "CommonAppData". The shell section is left out so that the registry gets its turn.
    ProductPaths paths = Resolve(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
        "Folders]\nCommon AppData=" +
            fromRegistry.toUtf8() + "\n",
        false);
    EXPECT_EQ(paths.m_commonDataFolder, UpperCaseInCLocale(fromRegistry + u"/Vellumar"_s));
    EXPECT_TRUE(QFileInfo(fromRegistry + u"/Vellumar"_s).isDir());

    // Neither the shell nor the registry knows it: empty, nothing created, and the data
    // folder still resolves (to the program folder, no WQPath.ini at the root).
    paths = Resolve("", false);
    EXPECT_EQ(paths.m_commonDataFolder, u""_s);
    EXPECT_EQ(paths.m_dataFolder, UpperCaseInCLocale(m_program));
    EXPECT_EQ(paths.m_windowsFolder, u""_s);
    EXPECT_EQ(paths.m_programFilesFolder, u""_s);
}

TEST_F(ProductPathsTest, ProgramFilesFromTheRegistryAndWow64Answer)
{
    const ProductPaths paths =
        Resolve("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n"
                "ProgramFilesDir=C:\\Program Files (x86)\n[System]\nIsWow64Process=1\n",
                false);
    EXPECT_EQ(paths.m_programFilesFolder, u"C:\\PROGRAM FILES (X86)"_s);
    // Two separate answers: whether the system has the call at all, and what it says. With no
    // [System] section, as in the first test, both are false.
    EXPECT_TRUE(paths.m_hasIsWow64Process);
    EXPECT_TRUE(paths.m_isWow64);
}

TEST(UpperCaseInCLocale, OnlyAsciiLetters)
{
    // The sharp s has to stay one letter, where a full Unicode conversion would turn it into SS.
    EXPECT_EQ(UpperCaseInCLocale(u"abz AZ 09 \u00e9\u00df_x"_s), u"ABZ AZ 09 \u00e9\u00df_X"_s);
}

} // namespace
