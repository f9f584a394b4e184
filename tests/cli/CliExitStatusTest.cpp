// The exit statuses of patchwell-cli, and what it says on standard error.
#include "CatalogueFixture.h"
#include "CliProcess.h"
#include "ScriptedServer.h"
#include "TestServer.h"

#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct CliRun
{
    int status = -1;
    QString out;
    QString err;
};

CliRun RunCli(const test::CatalogueFolder& folder, const QStringList& arguments)
{
    QProcess cli;
    cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
              QStringList{u"--program-folder"_s, folder.settings.programFolder, u"--plain-folder"_s,
                          folder.settings.plainFolder, u"--server"_s, u"127.0.0.1:9"_s,
                          u"--ca-file"_s, TestServer::Instance().CaFile()} +
                  arguments,
              test::kCliChannels);
    if (!cli.waitForFinished(60000))
        return {};
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromUtf8(cli.readAllStandardOutput()),
            QString::fromUtf8(cli.readAllStandardError())};
}

TEST(CliExitStatus, Commands)
{
    test::CatalogueFolder listed;
    listed.WriteFixtureDatabases();
    listed.WriteDatabase(DatabaseFile::ThirdPartyApps,
                         "[Applications]\ncnt=1\n1=Alpha Editor\n[Alpha Editor]\ncnt=1\n"
                         "UPD1=AE-1,Critical,SB-1,Editor fix\n");
    listed.WriteDatabase(DatabaseFile::ThirdPartyUrls,
                         "[AE-1]\nAlpha Editor=http://127.0.0.1:9/packages/tp/ae1.msi\n");
    listed.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);
    const QString emptyImport = listed.Root() + u"/empty.ini"_s;
    test::WriteBytes(emptyImport, "[Import]\n");
    // Only the third-party databases are missing: the listing lists, and still fails.
    test::CatalogueFolder bare;
    bare.WriteFixtureDatabases();
    bare.PlacePackage(u"KB1001"_s, u"WIN10X6422H2"_s, u"kb1001-x64.msu"_s, 2048);

    const QString package = TestServer::Instance().Url("/packages/size.msu?size=5000");
    struct Case
    {
        const test::CatalogueFolder* folder;
        QStringList arguments;
        int status;
        QString error; // a part of what standard error says; empty: says nothing
    };
    const Case cases[] = {
        {&listed, {u"size"_s, package}, 0, {}},
        {&listed,
         {u"size"_s, TestServer::Instance().Url("/packages/gone.msu?fault=404")},
         1,
         u"HTTP status 404"_s},
        {&listed, {u"size"_s, u"http://127.0.0.1:9/packages/a.msu"_s}, 1, u"size: "_s},
        // Nothing left to download is not a failure; a search that finds nothing at all, or a
        // file that is no patch list, is.
        {&listed,
         {u"download"_s, u"windows"_s, u"--search"_s, u"KB1001"_s, u"--bit"_s, u"X64"_s,
          u"--os-version"_s, u"WIN10_22H2"_s, u"--all"_s},
         0,
         u"nothing to download: 1 package already in the tree"_s},
        {&listed,
         {u"download"_s, u"windows"_s, u"--search"_s, u"no-such-article"_s, u"--all"_s},
         1,
         u"--search no-such-article selects no row of the windows catalogue"_s},
        {&listed,
         {u"download"_s, u"import"_s, emptyImport, u"--all"_s},
         1,
         u"holds no patch line"_s},
        {&listed,
         {u"download"_s, u"windows"_s, u"--serial"_s, u"999"_s},
         1,
         u"no listed row has the serial number 999"_s},
        {&listed, {u"list"_s, u"downloaded"_s}, 0, {}},
        {&bare, {u"list"_s, u"downloaded"_s}, 1, u"Database not found"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.join(u' ').toStdString());
        const CliRun run = RunCli(*test.folder, test.arguments);
        EXPECT_EQ(run.status, test.status) << run.err.toStdString();
        if (test.error.isEmpty()) {
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        } else {
            EXPECT_TRUE(run.err.contains(test.error)) << run.err.toStdString();
        }
    }
    // What the listing and the size printed.
    EXPECT_EQ(RunCli(listed, {u"size"_s, package}).out, u"5000\t4 KB\n"_s);
    EXPECT_TRUE(RunCli(listed, {u"list"_s, u"downloaded"_s}).out.contains(u"KB1001"_s));
    EXPECT_TRUE(RunCli(bare, {u"list"_s, u"downloaded"_s}).out.contains(u"KB1001"_s));
}

TEST(CliExitStatus, ASizeQueryMetByAPassingStatusIsAskedAgainAndSaysSo)
{
    test::CatalogueFolder folder;
    test::ScriptedServer server({"HTTP/1.1 503 Busy\r\nRetry-After: 0\r\nContent-Length: 4\r\n"
                                 "Connection: close\r\n\r\nbusy",
                                 "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n"
                                 "Connection: close\r\n\r\n" +
                                     std::string(5000, 'x')});
    const QString url = QString::fromStdString(server.Url("/packages/busy.msu"));
    const CliRun run = RunCli(folder, {u"--retries"_s, u"2"_s, u"size"_s, url});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, u"5000\t4 KB\n"_s);
    EXPECT_EQ(run.err,
              u"patchwell-cli: size: "_s + url + u": HTTP status 503; retry 1 of 2 in 0 s\n"_s);
    EXPECT_EQ(server.Requests().size(), 2u);
}

// Each row plants something at a file of the program folder or the plain-copy folder, as
// another account could in a shared folder: the command ends (a FIFO is never waited
// on), fails naming the file and why, and the victim's file outside stays as it was (or
// absent, for a dangling link).
TEST(CliExitStatus, PlantedObjectsInTheProgramFoldersAreRefusedWithTheirReason)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#endif
    const QByteArray size = TestServer::Instance().Url("/packages/size.msu?size=5000").toUtf8();
    const QByteArray victimBytes = "[victim]\r\nkept=1\r\n";
    enum class Plant { Link, DanglingLink, Fifo, Foreign };
    struct Case
    {
        QString name; // in the program folder, or the plain-copy folder with "plain/"
        Plant plant;
        QStringList arguments;
        int status;     // -1: any status, as long as it ends
        QString reason; // a part of standard error; empty: nothing asked
    };
    const QString sizes = u"PatchSize.ini"_s;
    const QString urls = u"WIN10_1234.BIN"_s;
    const QString patches = u"WIN10_5678.BIN"_s;
    const QString plainCopy = u"plain/Win10_5678Dec.ini"_s;
    const QStringList list{u"list"_s, u"windows"_s};
    const QStringList download{u"download"_s, u"windows"_s, u"--all"_s, u"--dry-run"_s};
    const QString link = u"is a symbolic link"_s;
    const QString notRegular = u"not a regular file"_s;
    const QString foreign = u"belongs to another user"_s;
    std::vector<Case> cases = {
        {sizes, Plant::Link, list, 1, link},
        {sizes, Plant::DanglingLink, list, 1, link},
        {sizes, Plant::Fifo, list, 1, notRegular},
        {sizes, Plant::Fifo, download, 1, notRegular},
        {urls, Plant::Link, list, 1, link},
        {urls, Plant::Fifo, list, 1, notRegular},
        {urls, Plant::Fifo, {u"verify"_s}, 1, notRegular},
        {urls, Plant::Link, {u"verify"_s}, 1, link},
        {sizes, Plant::Fifo, {u"verify"_s}, 1, notRegular},
        {patches, Plant::Link, list, 1, link},
        {patches, Plant::Fifo, list, 1, notRegular},
        // The plain copy is replaced, never written through.
        {plainCopy, Plant::Link, list, 0, {}},
        {plainCopy, Plant::DanglingLink, list, 0, {}},
    };
    if (test::CanPlantForeignFiles()) {
        cases.push_back({sizes, Plant::Foreign, list, 1, foreign});
        cases.push_back({urls, Plant::Foreign, list, 1, foreign});
        cases.push_back({patches, Plant::Foreign, download, 1, foreign});
        cases.push_back({urls, Plant::Foreign, {u"verify"_s}, 1, foreign});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + u' ' + c.arguments.join(u' ')).toStdString());
        test::CatalogueFolder folder;
        folder.WriteDatabase(DatabaseFile::Win10Patches, "[22H2]\n1=KB1001,Critical,MS-1,Fix\n");
        folder.WriteDatabase(DatabaseFile::Win10Urls, "[KB1001]\nWIN10X6422H2=" + size + "\n");
        ASSERT_TRUE(QDir().mkpath(folder.settings.plainFolder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder.settings.plainFolder).constData(), 0700), 0);
        const QString outside = folder.Root() + u"/victim"_s;
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0700), 0);
        const QString victim = outside + u"/own.ini"_s;
        // verify reads the databases once there is a tree to check: an empty one, whole.
        if (c.arguments.front() == u"verify"_s) {
            ASSERT_TRUE(QDir().mkpath(folder.settings.programFolder + u"/RvWinUPD"_s));
        }
        const QString at = c.name.startsWith(u"plain/"_s)
                               ? folder.settings.plainFolder + c.name.mid(5)
                               : folder.settings.programFolder + u'/' + c.name;
        QFile::remove(at);
        switch (c.plant) {
        case Plant::Link:
            test::WriteBytes(victim, victimBytes);
            ASSERT_TRUE(QFile::link(victim, at));
            break;
        case Plant::DanglingLink:
            ASSERT_TRUE(QFile::link(victim, at));
            break;
        case Plant::Fifo:
            test::WriteBytes(victim, victimBytes);
            ASSERT_TRUE(test::MakeFifo(at));
            break;
        case Plant::Foreign: {
            const QByteArray theirs = c.name == sizes ? QByteArray("[KB1001]\r\nWIN10X6422H2=1\r\n")
                                                      : test::ReadBytes(at);
            test::WriteBytes(victim, victimBytes);
            QFile::remove(at);
            test::WriteBytes(at, theirs);
            ASSERT_TRUE(test::GiveToAnotherAccount(at));
            break;
        }
        }

        const CliRun run = RunCli(folder, c.arguments);
        EXPECT_NE(run.status, -1) << "did not end";
        if (c.status >= 0) {
            EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        }
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(run.err.contains(QFileInfo(at).fileName() + u": "_s + c.reason))
                << run.err.toStdString();
            if (c.name.endsWith(u".BIN"_s)) {
                EXPECT_TRUE(run.err.contains(u"Cannot use the database "_s + at + u": "_s))
                    << run.err.toStdString();
            }
        }
        if (c.plant == Plant::DanglingLink) {
            EXPECT_FALSE(QFileInfo::exists(victim));
        } else {
            EXPECT_EQ(test::ReadBytes(victim), victimBytes);
        }
        if (c.status == 0) {
            EXPECT_TRUE(run.out.contains(u"KB1001"_s)) << run.err.toStdString();
        }
        if (c.arguments.front() == u"verify"_s) {
            // The tree itself is sound: what is wrong is said, never "whole".
            EXPECT_TRUE(run.out.contains(u"refused-database\t"_s + at + u'\t'))
                << run.out.toStdString();
            EXPECT_TRUE(run.out.contains(u": the tree is NOT known to be whole\n"_s))
                << run.out.toStdString();
        }
    }
}

// A plain copy that cannot be written fails the command and says the disk is full: the
// disk is "full" through a file-size limit the command inherits.
TEST(CliExitStatus, APlainCopyThatCannotBeWrittenFailsTheCommand)
{
    if (!test::FileSizeLimit::kSupported)
        GTEST_SKIP() << test::kNoFileSizeLimit;
    test::CatalogueFolder folder;
    QByteArray patches;
    for (int i = 1; i <= 400; ++i)
        patches += "[22H2]\n" + QByteArray::number(i) + "=KB" + QByteArray::number(100000 + i) +
                   ",Critical,MS-1,A description long enough to fill the plain copy\n";
    folder.WriteDatabase(DatabaseFile::Win10Patches, patches);
    folder.WriteDatabase(DatabaseFile::Win10Urls,
                         "[KB100001]\nWIN10X6422H2=http://127.0.0.1:9/a.msu\n");
    for (const QStringList& arguments :
         {QStringList{u"list"_s, u"windows"_s},
          QStringList{u"download"_s, u"windows"_s, u"--all"_s, u"--dry-run"_s}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess cli;
        // The limit stands below the plain copy's size and above the small files.
        cli.setProgram(u"/bin/sh"_s);
        cli.setArguments(QStringList{u"-c"_s, u"trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\""_s,
                                     QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
                                     u"--program-folder"_s, folder.settings.programFolder,
                                     u"--plain-folder"_s, folder.settings.plainFolder,
                                     u"--server"_s, u"127.0.0.1:9"_s} +
                         arguments);
        cli.start(test::kCliChannels);
        ASSERT_TRUE(cli.waitForFinished(60000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        EXPECT_EQ(cli.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(u"Win10_5678Dec.ini"_s) && err.contains(u"disk full"_s))
            << err.toStdString();
        EXPECT_FALSE(err.contains(u"Unknown error"_s)) << err.toStdString();
        EXPECT_FALSE(err.contains(u"no listed row to download"_s)) << err.toStdString();
    }
}

} // namespace
} // namespace patchwell
