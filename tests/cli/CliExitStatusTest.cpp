// The exit statuses of patchwell-cli, and what it says on standard error.
#include "CatalogueFixture.h"
#include "TestServer.h"

#include <QProcess>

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
                  arguments);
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

} // namespace
} // namespace patchwell
