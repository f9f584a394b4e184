#include "TestSupport.h"
#include "platform/EightBitText.h"
#include "platform/HttpClient.h"
#include "platform/LargeBlock.h"
#include "platform/PauseGate.h"
#include "platform/SafeName.h"
#include "platform/Saturating.h"
#include "platform/Settings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <limits>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <thread>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

TEST(SafePathComponent, RefusesNamesThatLeaveTheirFolderOrWindowsCannotStore)
{
    const struct
    {
        QString text;
        bool safe;
    } cases[] = {
        {u"KB5031356"_s, true},
        {u"WIN10X6422H2"_s, true},
        {u"windows10.0-kb5031356-x64.msu"_s, true},
        {u"7-Zip 23.01"_s, true},
        {u".hidden"_s, true},
        {u"Café € 😀"_s, true},
        {u"CONSOLE"_s, true}, // device names only whole, before the first dot
        {u"CON_1.msu"_s, true},
        {u"COM10"_s, true},
        {u"LPT0"_s, true},
        {u"NULL.txt"_s, true},
        {u"x.CON"_s, true},
        {u""_s, false},
        {u"."_s, false},
        {u".."_s, false},
        {u"..."_s, false},
        {u"../etc"_s, false},
        {u"/etc/passwd"_s, false},
        {u"a/b"_s, false},
        {u"..\\..\\x"_s, false},
        {u"C:\\Windows"_s, false},
        {u"a"_s + QChar(0) + u"b"_s, false},
        {u"line\nbreak"_s, false},
        {u"tab\there"_s, false},
        {u"del\x7f"_s, false},
        {u"c1\u0085"_s, false},
        {u"c1\u009f"_s, false},
        {u"windows10.0-kb5031356-x64.msu?sv=1&sig=a"_s, false},
        {u"a<b"_s, false},
        {u"a>b"_s, false},
        {u"a:b"_s, false},
        {u"a\"b"_s, false},
        {u"a|b"_s, false},
        {u"a*b"_s, false},
        {u"trailing."_s, false},
        {u"trailing "_s, false},
        {u"CON"_s, false},
        {u"con"_s, false},
        {u"Prn.txt"_s, false},
        {u"aux.tar.gz"_s, false},
        {u"NUL .msu"_s, false},
        {u"com1"_s, false},
        {u"COM9.log"_s, false},
        {u"lpt5"_s, false},
        {u"LPT\u00b9"_s, false},
        {QString(255, u'x'), true},
        {QString(256, u'x'), false},
        {QString(128, QChar(0x00e9)), false},     // 256 bytes in UTF-8
        {QString(127, QChar(0x00e9)), true},      // 254 bytes
        {QString(85, QChar(0x20ac)), true},       // 255 bytes
        {QString(86, QChar(0x20ac)), false},      // 258 bytes, 86 units
        {u"x"_s + QChar(0xD800) + u"y"_s, false}, // a lone surrogate is no Unicode text
        {u"x"_s + QChar(0xDC00), false},
    };
    for (const auto& c : cases) {
        const auto result = SafePathComponent(c.text);
        EXPECT_EQ(result.has_value(), c.safe) << c.text.toStdString();
        if (result) {
            EXPECT_EQ(*result, c.text);
        }
    }
}

TEST(PauseGate, HoldsUntilResumeAndLetsStopThrough)
{
    PauseGate gate;
    std::stop_source source;
    EXPECT_TRUE(gate.Wait(source.get_token())); // not paused: passes at once

    gate.Pause();
    std::atomic<int> passed{0};
    std::jthread worker([&] {
        if (gate.Wait(source.get_token()))
            passed = 1;
        else
            passed = 2;
    });
    ASSERT_TRUE(test::WaitFor([&] { return gate.Holding() == 1; }));
    EXPECT_EQ(passed.load(), 0);
    gate.Resume();
    worker.join();
    EXPECT_EQ(passed.load(), 1);

    gate.Pause();
    std::jthread stopped([&] { passed = gate.Wait(source.get_token()) ? 1 : 2; });
    ASSERT_TRUE(test::WaitFor([&] { return gate.Holding() == 1; }));
    source.request_stop();
    stopped.join();
    EXPECT_EQ(passed.load(), 2);
    EXPECT_TRUE(gate.IsPaused());
}

class SettingsTest : public ::testing::Test
{
protected:
    SettingsResult Resolve(const QStringList& args, const QProcessEnvironment& environment)
    {
        QCommandLineParser parser;
        AddSettingsOptions(parser);
        EXPECT_TRUE(parser.parse(QStringList{u"patchwell"_s} + args))
            << parser.errorText().toStdString();
        return ResolveSettings(parser, environment, m_dir.path());
    }
    QTemporaryDir m_dir;
};

TEST_F(SettingsTest, CommandLineBeatsEnvironmentBeatsFileBeatsDefault)
{
    // A CA file named relative to the current folder, which must hold a certificate.
    test::WriteBytes(m_dir.filePath(u"ca.pem"_s), "-----BEGIN CERTIFICATE-----\n");
    const QString caFile = QDir::current().relativeFilePath(m_dir.filePath(u"ca.pem"_s));
    test::WriteBytes(m_dir.filePath(u"patchwell.ini"_s),
                     "[Patchwell]\nserver=file.example:1\ndocs-host=docs.file\nca-file=" +
                         caFile.toUtf8() + "\nkey=0102030405060708\n");
    QProcessEnvironment environment;
    environment.insert(u"PATCHWELL_SERVER"_s, u"env.example:2"_s);
    environment.insert(u"PATCHWELL_DOCS_HOST"_s, u"docs.env"_s);

    auto r = Resolve({u"--server"_s, u"cli.example:3"_s}, environment);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.settings.server, u"cli.example:3"_s);
    EXPECT_EQ(r.settings.docsHost, u"docs.env"_s);
    EXPECT_EQ(r.settings.caFile, m_dir.filePath(u"ca.pem"_s));
    EXPECT_EQ(FormatScrambleKey(r.settings.key), u"0102030405060708"_s);
    EXPECT_EQ(r.settings.programFolder, m_dir.path());
    EXPECT_EQ(r.settings.settingsFile, m_dir.filePath(u"patchwell.ini"_s));

    r = Resolve({}, QProcessEnvironment());
    EXPECT_EQ(r.settings.server, u"file.example:1"_s);

    QFile::remove(m_dir.filePath(u"patchwell.ini"_s));
    r = Resolve({}, QProcessEnvironment());
    EXPECT_EQ(r.settings.server, Settings::DefaultServer());
    EXPECT_EQ(r.settings.key, Settings::DefaultKey());
    EXPECT_TRUE(r.settings.settingsFile.isEmpty());
}

TEST_F(SettingsTest, BadValuesAreUsageErrors)
{
    for (const QString& key : {u"0102"_s, u"zz02030405060708"_s, u"01020304050607080"_s})
        EXPECT_FALSE(Resolve({u"--key"_s, key}, {}).error.isEmpty()) << key.toStdString();
    EXPECT_FALSE(Resolve({u"--settings"_s, m_dir.filePath(u"none.ini"_s)}, {}).error.isEmpty());
    EXPECT_TRUE(Resolve({u"--key"_s, u"a1B2c3D4e5F60718"_s}, {}).error.isEmpty());
}

TEST_F(SettingsTest, TransferSettingsComeFromEachSource)
{
    auto r = Resolve({}, {});
    EXPECT_TRUE(r.settings.proxy.isEmpty());
    EXPECT_EQ(r.settings.retries, 0);
    EXPECT_EQ(r.settings.minSpeed, Settings::kDefaultMinSpeed);
    EXPECT_EQ(r.settings.minSpeedTime, Settings::kDefaultMinSpeedTime);
    EXPECT_EQ(r.settings.parallelDownloads, 1);

    test::WriteBytes(m_dir.filePath(u"patchwell.ini"_s),
                     "[Patchwell]\nproxy=http://file-proxy:3128\nretries=2\nmin-speed=10\n"
                     "parallel-downloads=3\n");
    EXPECT_EQ(Resolve({}, {}).settings.parallelDownloads, 3);
    QProcessEnvironment environment;
    environment.insert(u"PATCHWELL_MIN_SPEED_TIME"_s, u"5"_s);
    environment.insert(u"PATCHWELL_RETRIES"_s, u"4"_s);
    environment.insert(u"PATCHWELL_PARALLEL_DOWNLOADS"_s, u"6"_s);
    EXPECT_EQ(Resolve({}, environment).settings.parallelDownloads, 6);
    r = Resolve({u"--proxy"_s, u"system"_s, u"--parallel-downloads"_s, u"4"_s}, environment);
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.settings.proxy, u"system"_s);
    EXPECT_EQ(r.settings.retries, 4);
    EXPECT_EQ(r.settings.minSpeed, 10);
    EXPECT_EQ(r.settings.minSpeedTime, 5);
    EXPECT_EQ(r.settings.parallelDownloads, 4);

    for (const QStringList& bad :
         {QStringList{u"--retries"_s, u"-1"_s}, QStringList{u"--retries"_s, u"many"_s},
          QStringList{u"--min-speed"_s, u"1k"_s}, QStringList{u"--min-speed-time"_s, u"999999"_s},
          QStringList{u"--parallel-downloads"_s, u"0"_s},
          QStringList{u"--parallel-downloads"_s, u"17"_s}})
        EXPECT_FALSE(Resolve(bad, {}).error.isEmpty()) << bad.join(u' ').toStdString();
}

// Where the program folder is: beside a writable executable, else in the user's data
// folder; the settings file, the environment and the command line still win.
TEST(ProgramFolderTest, ExecutableFolderWhenWritableElseUserDataFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "the folders are Linux's (XDG_DATA_HOME, HOME, /usr/bin) and an unwritable one "
                    "is made by "
                    "permissions; WindowsRegistry.UserKeyGivesTheDataFolder checks Windows's";
#else
    struct Case
    {
        const char* name;
        bool executableWritable;      // of the temporary "bin"
        const char* executableFolder; // nullptr: the temporary "bin"
        QStringList arguments;
        std::vector<std::pair<QString, QString>> environment;
        const char* settingsFileIn; // "bin", "data" or nullptr: none
        const char* expectedFolder; // below the test's temporary folder
        const char* expectedSource;
    };
    // clang-format off
    const Case cases[] = {
        {"writable", true, nullptr, {}, {}, nullptr, "bin", "executable-folder"},
        {"unwritable", false, nullptr, {}, {}, nullptr, "data/patchwell", "user-data-folder"},
        // Root may write to /usr/bin, but an installed copy keeps no data there.
        {"installed in /usr", true, "/usr/bin", {}, {}, nullptr, "data/patchwell",
         "user-data-folder"},
        {"no XDG_DATA_HOME", false, nullptr, {}, {{u"XDG_DATA_HOME"_s, {}}}, nullptr,
         "home/.local/share/patchwell", "user-data-folder"},
        {"relative XDG_DATA_HOME", false, nullptr, {}, {{u"XDG_DATA_HOME"_s, u"rel"_s}}, nullptr,
         "home/.local/share/patchwell", "user-data-folder"},
        {"settings file beside a writable executable", true, nullptr, {}, {}, "bin", "chosen",
         "settings-file"},
        {"settings file in the user data folder", false, nullptr, {}, {}, "data", "chosen",
         "settings-file"},
        {"environment", false, nullptr, {}, {{u"PATCHWELL_PROGRAM_FOLDER"_s, u"@/env"_s}}, "data",
         "env", "environment"},
        {"command line", true, nullptr, {u"--program-folder"_s, u"@/cli"_s},
         {{u"PATCHWELL_PROGRAM_FOLDER"_s, u"@/env"_s}}, "bin", "cli", "command-line"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.path();
        const auto at = [&](const QString& text) { return QString(text).replace(u'@', root); };
        const QString bin = root + u"/bin"_s;
        const QString data = root + u"/data"_s;
        const QString home = root + u"/home"_s;
        ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(data) && QDir().mkpath(home));
        if (c.settingsFileIn) {
            const QString folder =
                QLatin1StringView(c.settingsFileIn) == "bin"_L1 ? bin : data + u"/patchwell"_s;
            QDir().mkpath(folder);
            test::WriteBytes(folder + u"/patchwell.ini"_s,
                             "[Patchwell]\nprogram-folder=" + root.toUtf8() + "/chosen\n");
        }
        // Someone without the power to override permissions must be able to reach the
        // folders and to create the user data folder.
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(root, all & ~QFileDevice::WriteOther));
        QFile::setPermissions(data, all);
        QFile::setPermissions(data + u"/patchwell"_s, all);
        QFile::setPermissions(home, all);
        QFile::setPermissions(bin, c.executableWritable
                                       ? all
                                       : QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther);

        QProcessEnvironment environment;
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_DATA_HOME"_s, data);
        for (const auto& [name, value] : c.environment)
            environment.insert(name, at(value));
        QStringList arguments{u"patchwell"_s};
        for (const QString& argument : c.arguments)
            arguments.append(at(argument));
        const QString expected = root + u'/' + QLatin1StringView(c.expectedFolder);

        const auto resolve = [&] {
            QCommandLineParser parser;
            AddSettingsOptions(parser);
            if (!parser.parse(arguments))
                return false;
            const QString executable =
                c.executableFolder ? QString::fromLatin1(c.executableFolder) : bin;
            const SettingsResult r = ResolveSettings(parser, environment, executable);
            const bool ok = r.error.isEmpty() && r.settings.programFolder == expected &&
                            r.settings.programFolderSource == QLatin1StringView(c.expectedSource);
            if (!ok)
                std::fprintf(stderr, "got %s (%s), error \"%s\"\n",
                             qPrintable(r.settings.programFolder),
                             qPrintable(r.settings.programFolderSource), qPrintable(r.error));
            return ok;
        };
        // A writable folder is tried as this user, root included; an unwritable one as
        // a user whom its permissions stop.
        const bool matched = c.executableWritable ? resolve() : test::AsUnprivilegedUser(resolve);
        EXPECT_TRUE(matched) << "expected " << expected.toStdString() << " from "
                             << c.expectedSource;
        // Only the user data folder is made on the way; a folder named by a setting is not.
        EXPECT_EQ(QFileInfo(expected).isDir(),
                  QLatin1StringView(c.expectedSource) == "user-data-folder"_L1 ||
                      QLatin1StringView(c.expectedSource) == "executable-folder"_L1);
    }
#endif
}

TEST_F(SettingsTest, PlainFolderIsPrivate)
{
#ifdef _WIN32
    GTEST_SKIP() << "a private folder on Windows is one of an access list, which "
                    "WindowsPrivateFolder.MadePrivateAndALooserOneRefused checks";
#else
    const QString folder = m_dir.filePath(u"cache/patchwell/wq"_s);
    ASSERT_FALSE(EnsurePrivateFolder(folder));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link planted under the folder's name before it was made private is refused, and
    // the folder it leads to is neither used nor made private.
    const QString elsewhere = m_dir.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    const QString planted = m_dir.filePath(u"shared/wq"_s);
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(u"shared"_s)));
    ASSERT_TRUE(QFile::link(elsewhere, planted));
    const Error error = EnsurePrivateFolder(planted);
    EXPECT_TRUE(error.Reason().contains(u"symbolic link"_s)) << error.Reason().toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
#endif
}

TEST(WithoutUserInfo, NoPasswordOfAnyUrlInTheText)
{
    const std::pair<QString, QString> cases[] = {
        {u"http://user:s3cret@proxy:8080/"_s, u"http://proxy:8080/"_s},
        {u"Unsupported proxy syntax in 'http://u:p@bad host:9'"_s,
         u"Unsupported proxy syntax in 'http://bad host:9'"_s},
        {u"a https://a@h/x and socks5://b:c@p:1 too"_s, u"a https://h/x and socks5://p:1 too"_s},
        {u"https://host/path@v2/file.msu"_s, u"https://host/path@v2/file.msu"_s},
        {u"no address here"_s, u"no address here"_s},
        {u"http://alice:p@ss@host/x@y"_s, u"http://host/x@y"_s},
        {u"alice:PASSWORD@host/pkg.msu"_s, u"host/pkg.msu"_s},
        {u"http://host/?to=a@b"_s, u"http://host/?to=a@b"_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(WithoutUserInfo(text), expected) << text.toStdString();
}

TEST(SaturatingAdd, SizesNeverWrapAround)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(SaturatingAdd(kMax / 2 + 1, kMax / 2 + 1), kMax);
    EXPECT_EQ(SaturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(SaturatingAdd(40, 2), 42);
}

struct EncodingCase
{
    const char* name;
    QByteArray tail; // after a run of ASCII
    EightBitEncoding encoding;
};

TEST(EightBitText, EncodingFoundWhereverTheHighBytesStand)
{
    const EncodingCase cases[] = {
        {"ASCII only", "", EightBitEncoding::Utf8},
        {"two-byte sequence", "\xC3\xA9z", EightBitEncoding::Utf8},
        {"four-byte sequence at the end", "\xF0\x9F\x98\x80", EightBitEncoding::Utf8},
        {"lone continuation byte", "\x80zzzzzzzz", EightBitEncoding::Windows1252},
        {"sequence cut at the end", "\xE2\x82", EightBitEncoding::Windows1252},
        {"Windows-1252 letter", "caf\xE9 au lait", EightBitEncoding::Windows1252},
    };
    // Every length of the ASCII run before it, across two eight-byte words.
    for (const EncodingCase& c : cases) {
        for (int lead = 0; lead <= 17; ++lead) {
            SCOPED_TRACE(std::string(c.name) + ", after " + std::to_string(lead));
            const QByteArray bytes = QByteArray(lead, 'a') + c.tail;
            EXPECT_EQ(DetectEightBitEncoding(bytes), c.encoding);
            EXPECT_EQ(IsAscii(bytes), c.tail.isEmpty());
        }
    }
}

TEST(LargeBlock, EveryByteOfEverySizeIsUsable)
{
    // Heap-served and mapped sizes, on and off the two-megabyte steps of a mapping.
    for (const std::size_t bytes : {std::size_t(1), std::size_t(4096), std::size_t(3) << 20,
                                    std::size_t(4) << 20, (std::size_t(9) << 20) + 1}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(AllocateLargeBlock(bytes));
        ASSERT_NE(block, nullptr);
        for (std::size_t at = 0; at < bytes; at += 4096)
            block[at] = static_cast<unsigned char>(at / 4096);
        block[bytes - 1] = 0xA5;
        EXPECT_EQ(block[bytes - 1], 0xA5);
        if (bytes > 4096) {
            EXPECT_EQ(block[4096], 1);
        }
        FreeLargeBlock(block, bytes);
    }
}

} // namespace
