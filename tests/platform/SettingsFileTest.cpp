/*
 * Checks how the settings file is written, put back and weighed against the other sources of a
 * setting. The writing tests compare whole files byte for byte, so a lost comment, a moved key or
 * a changed foreign section shows up. The last test builds a SettingsOrigin from a command line,
 * an environment and a folder, asks where each value came from, then rewrites the file and
 * resolves again. The Error returned by the write and restore calls is false on success.
 */
#include "platform/SettingsFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// A file that cannot be opened and an empty one both give empty bytes.
QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed assertion here ends only this helper, not the calling test. The file is closed on
// return, so the bytes are on disk for the next step.
void Put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(SettingsFile, WritesTheKeysAndKeepsEveryOtherByte)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"patchwell.ini"_s);
    Put(path, "; mine\n[Other]\nserver=elsewhere:1\n[Patchwell]\nretries=3\nkey=0011\n");
    // The server line under [Other] does not count as the key, so server is added at the end of
    // [Patchwell]. The key retries is already there and is emptied in place, keeping its position
    // before key=0011.
    const Error error =
        WriteSettingsFile(path, {{u"server"_s, u"console.test:8443"_s}, {u"retries"_s, {}}});
    ASSERT_FALSE(error) << error.Reason().toStdString();
    EXPECT_EQ(Bytes(path), QByteArray("; mine\n[Other]\nserver=elsewhere:1\n[Patchwell]\nretries=\n"
                                      "key=0011\nserver=console.test:8443\n"));
    // A new file is the user's alone: a proxy address may carry a password.
    const QString fresh = folder.filePath(u"new.ini"_s);
    // With no file to start from, the section header is written as well.
    ASSERT_FALSE(WriteSettingsFile(fresh, {{u"proxy"_s, u"http://u:p@proxy.test:3128"_s}}));
    EXPECT_EQ(Bytes(fresh), QByteArray("[Patchwell]\nproxy=http://u:p@proxy.test:3128\n"));
#ifndef _WIN32
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &status), 0);
    // The mask leaves only the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
    // Nothing is left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"new.ini"_s, u"patchwell.ini"_s}));
}

TEST(SettingsFile, NeverWritesThroughALinkAndRestoresWhatWasThere)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    QTemporaryDir folder;
    const QString target = folder.filePath(u"elsewhere.ini"_s);
    Put(target, "[Patchwell]\nserver=a:1\n");
    const QString path = folder.filePath(u"patchwell.ini"_s);
    // The second argument is the link's own name, so patchwell.ini points to elsewhere.ini.
    ASSERT_TRUE(QFile::link(target, path));
    const Error error = WriteSettingsFile(path, {{u"server"_s, u"b:2"_s}});
    EXPECT_EQ(error.Kind(), ErrorKind::Refused);
    // The path appears twice because the reason from the lower level, which already starts with
    // it, is put behind "cannot write <path>: ".
    EXPECT_EQ(error.Reason(), u"cannot write "_s + path + u": "_s + path +
                                  u": is a symbolic link; name the file itself with --settings"_s);
    EXPECT_EQ(Bytes(target), QByteArray("[Patchwell]\nserver=a:1\n"));
    EXPECT_TRUE(QFileInfo(path).isSymLink());

    // Restore puts the old bytes back whole, or takes away a file that was not there.
    const QString own = folder.filePath(u"own.ini"_s);
    // A missing file is a successful read of nullopt. Handing that same nullopt to
    // RestoreSettingsFile is what removes the file again.
    const auto none = ReadSettingsFile(own);
    ASSERT_TRUE(none);
    ASSERT_EQ(*none, std::nullopt);
    ASSERT_FALSE(WriteSettingsFile(own, {{u"server"_s, u"b:2"_s}}));
    ASSERT_FALSE(RestoreSettingsFile(own, std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(own));
    Put(own, "x=1\n");
    // The old bytes have to be read before the write, since restoring works from this copy alone.
    const auto before = ReadSettingsFile(own);
    ASSERT_TRUE(before);
    ASSERT_FALSE(WriteSettingsFile(own, {{u"server"_s, u"b:2"_s}}));
    ASSERT_FALSE(RestoreSettingsFile(own, *before));
    EXPECT_EQ(Bytes(own), QByteArray("x=1\n"));
#endif
}

TEST(SettingsFile, SaysWhereEachValueComesFrom)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(u"patchwell.ini"_s);
    Put(file, "[Patchwell]\nretries=2\nproxy=system\n");
    // Starts out empty, so variables set in the shell that runs the tests do not get in through
    // it.
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, folder.path());
    environment.insert(u"PATCHWELL_PROXY"_s, u"http://proxy.test:3128"_s);
    const SettingsOrigin origin(
        {u"patchwell"_s, u"--server"_s, u"console.test"_s, u"--program-folder"_s, folder.path()},
        environment, folder.path());
    // The order is option, environment, file, default. The proxy stands in both the file and the
    // environment, and the environment wins; retries stands only in the file.
    const struct
    {
        const char* option;
        SettingSource source;
    } cases[] = {
        {"server", SettingSource::CommandLine},         {"proxy", SettingSource::Environment},
        {"retries", SettingSource::SettingsFile},       {"ca-file", SettingSource::Default},
        {"parallel-downloads", SettingSource::Default},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(origin.SourceOf(QString::fromLatin1(entry.option)), entry.source) << entry.option;
    EXPECT_EQ(SettingSourceText(SettingSource::CommandLine), u"option"_s);
    EXPECT_EQ(SettingSourceText(SettingSource::SettingsFile), u"settings file"_s);

    // Resolved again, the file's new values count, and the option still wins.
    ASSERT_FALSE(WriteSettingsFile(file, {{u"retries"_s, u"5"_s}, {u"server"_s, u"other:1"_s}}));
    const SettingsResult resolved = origin.Resolve(false);
    ASSERT_TRUE(resolved.error.isEmpty()) << resolved.error.toStdString();
    // The file said 2 when origin was built, so a 5 here shows that Resolve reads it afresh.
    EXPECT_EQ(resolved.settings.retries, 5);
    EXPECT_EQ(resolved.settings.server, u"console.test"_s);
    EXPECT_EQ(resolved.settings.proxy, u"http://proxy.test:3128"_s);
    EXPECT_EQ(SettingsFileToWrite(resolved.settings), file);
}
