// patchwell-cli as a monthly job meets it: no run that does nothing may succeed, each
// problem is one line that names what to change, and the output says what happened.
#include "CatalogueFixture.h"
#include "CliProcess.h"
#include "ConsoleServer.h"
#include "FixtureCatalogueTest.h"
#include "QtPrinters.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

using test::CliRun;
using test::RunCli;

constexpr int kPatienceMs = 60000;

QStringList Lines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

QJsonObject Object(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

class UnattendedTest : public test::FixtureCatalogueTest
{
protected:
    CliRun Run(const QStringList& arguments, const QStringList& environment = {}) const
    {
        return RunCli(arguments + Settings(), environment);
    }

    QString IdOf(const QString& file) const
    {
        const QJsonArray rows =
            QJsonDocument::fromJson(Run({u"list"_s, u"windows"_s, u"--json"_s}).out.toUtf8())
                .array();
        for (const QJsonValue& row : rows) {
            if (row[u"url"_s].toString().endsWith(u'/' + file))
                return row[u"id"_s].toString();
        }
        return {};
    }

    QStringList Packages() const { return test::FilesUnder(Tree()).filter(u".msu"_s); }
};

TEST_F(UnattendedTest, AFilterValueThatMatchesNoRowIsSaidAndFailsADownload)
{
    const QString offeredBits = u"it offers X64, X86 (or All)"_s;
    struct Case
    {
        QStringList arguments;
        int status;
        QString says; // empty: standard error stays empty
        bool rows;    // whether standard output lists rows
    };
    const Case cases[] = {
        {{u"list"_s, u"windows"_s, u"--bit"_s, u"x86"_s},
         0,
         u"patchwell-cli: list: warning: --bit x86 matches no row of the windows catalogue; "_s +
             offeredBits + u'\n',
         false},
        {{u"list"_s, u"windows"_s, u"--os-version=win10_22h2"_s},
         0,
         u"patchwell-cli: list: warning: --os-version win10_22h2 matches no row of the windows "
         u"catalogue; it offers 2016, 2022_21H2, LTSB_1607, Server_2012_X86, WIN10_, "
         u"WIN10_21H2, WIN10_22H2, WIN11_21H2, WIN11_22H2, WIN11_23H2_X64 (or All)\n"_s,
         false},
        // A part of a value matches, as the window's filter does; All filters nothing.
        {{u"list"_s, u"windows"_s, u"--os-version"_s, u"WIN11"_s}, 0, {}, true},
        {{u"list"_s, u"windows"_s, u"--bit"_s, u"All"_s}, 0, {}, true},
        {{u"list"_s, u"windows"_s, u"--bit"_s, u"x86"_s, u"--quiet"_s}, 0, {}, false},
        {{u"list"_s, u"windows"_s, u"--bit"_s, u"X86"_s, u"--os-version"_s, u"WIN11_22H2"_s},
         0,
         u"patchwell-cli: list: warning: --bit X86 and --os-version WIN11_22H2 select no row of "
         u"the windows catalogue\n"_s,
         false},
        {{u"download"_s, u"windows"_s, u"--bit"_s, u"foo"_s, u"--all"_s},
         1,
         u"patchwell-cli: download: --bit foo matches no row of the windows catalogue; "_s +
             offeredBits + u'\n',
         false},
        {{u"download"_s, u"windows"_s, u"--version"_s, u"win10_22h2"_s, u"--all"_s, u"--dry-run"_s},
         1,
         u"--version win10_22h2 matches no row"_s,
         false},
        // Each value matches rows, but no row both.
        {{u"download"_s, u"windows"_s, u"--bit"_s, u"X86"_s, u"--os-version"_s, u"WIN11_22H2"_s,
          u"--all"_s},
         1,
         u"patchwell-cli: download: --bit X86 and --os-version WIN11_22H2 select no row of the "
         u"windows catalogue\n"_s,
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.join(u' ').toStdString());
        const CliRun run = Run(test.arguments);
        EXPECT_EQ(run.status, test.status) << run.err.toStdString();
        if (test.says.endsWith(u'\n')) {
            EXPECT_EQ(run.err, test.says);
        } else if (test.says.isEmpty()) {
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        } else {
            EXPECT_TRUE(run.err.contains(test.says)) << run.err.toStdString();
        }
        EXPECT_EQ(!run.out.isEmpty(), test.rows) << run.out.toStdString();
    }
    EXPECT_TRUE(test::FilesUnder(Tree()).isEmpty());
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1001-x86.msu"), 0);
}

TEST_F(UnattendedTest, ASettingNamesWhereItCameFromAndIsCheckedBeforeAnyWork)
{
    const QString ini = m_folder.Root() + u"/patchwell.ini"_s;
    const QString noPem = m_folder.Root() + u"/not-a-bundle.txt"_s;
    const QString noCa = m_folder.Root() + u"/nonexistent/ca.pem"_s;
    test::WriteBytes(noPem, "just text\n");
    struct Case
    {
        QByteArray file; // the settings file's text; empty: none
        QStringList environment;
        QStringList arguments;
        int status;
        QString err; // exactly
    };
    const Case cases[] = {
        {"[Patchwell]\n; the job's settings\nservr=console.example:8443\n",
         {},
         {u"paths"_s},
         0,
         u"patchwell-cli: warning: "_s + ini +
             u":3: unknown setting \"servr\", ignored (did you mean \"server\"?)\n"_s},
        {"[Patchwell]\nserver=127.0.0.1:9\n\nretries=abc\n",
         {},
         {u"paths"_s},
         2,
         u"patchwell-cli: paths: "_s + ini +
             u":4: retries=abc must be a whole number from 0 to 100\n"_s},
        {{},
         {u"PATCHWELL_RETRIES=abc"_s},
         {u"fetch"_s, u"--server"_s, u"127.0.0.1:9"_s},
         2,
         u"patchwell-cli: fetch: PATCHWELL_RETRIES=abc must be a whole number from 0 to 100\n"_s},
        {{},
         {},
         {u"fetch"_s, u"--parallel-downloads"_s, u"99"_s},
         2,
         u"patchwell-cli: fetch: --parallel-downloads 99 must be a whole number from 1 to 16\n"_s},
        {{},
         {},
         {u"fetch"_s, u"--ca-file"_s, noCa},
         2,
         u"patchwell-cli: fetch: --ca-file "_s + noCa + u": the CA file does not exist\n"_s},
        {{},
         {u"PATCHWELL_CA_FILE="_s + noPem},
         {u"sync"_s},
         2,
         u"patchwell-cli: sync: PATCHWELL_CA_FILE="_s + noPem +
             u": the CA file holds no PEM certificate (-----BEGIN CERTIFICATE-----)\n"_s},
        {"[Patchwell]\ncatalogues=windows, windowz\n",
         {},
         {u"sync"_s},
         2,
         u"patchwell-cli: sync: "_s + ini +
             u":2: catalogues=windows, windowz: \"windowz\" is no catalogue of sync (windows, "
             u"third-party)\n"_s},
        {"[Patchwell]\nserver=https://console.example/\n",
         {},
         {u"list"_s, u"windows"_s},
         2,
         u"patchwell-cli: list: "_s + ini +
             u":2: server=https://console.example/: the server must be HOST[:PORT] with a port "
             u"from 1 to 65535\n"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.join(u' ').toStdString() + " " + test.file.toStdString());
        QFile::remove(ini);
        if (!test.file.isEmpty())
            test::WriteBytes(ini, test.file);
        // The settings file is named by the environment; server and CA file are the case's.
        const QStringList arguments =
            test.arguments +
            QStringList{u"--program-folder"_s, m_folder.settings.programFolder,
                        u"--plain-folder"_s,   m_folder.settings.plainFolder,
                        u"--registry"_s,       m_folder.Root() + u"/registry.ini"_s};
        const CliRun run = RunCli(
            arguments,
            test.environment + (test.file.isEmpty() ? QStringList()
                                                    : QStringList{u"PATCHWELL_SETTINGS="_s + ini}));
        EXPECT_EQ(run.status, test.status) << run.err.toStdString();
        EXPECT_EQ(run.err, test.err);
        if (test.status != 0) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        }
    }
    // Nothing was made or fetched for the runs that failed.
    EXPECT_TRUE(test::FilesUnder(m_folder.settings.plainFolder).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Tree()));
}

TEST_F(UnattendedTest, AValueThatIsNoIdOrSerialIsNamed)
{
    const struct
    {
        QStringList arguments;
        QString says;
    } cases[] = {
        {{u"--id"_s, u"no-such-package-4711"_s},
         u"--id \"no-such-package-4711\" is not an id (16 hex digits)"_s},
        {{u"--id=0123"_s}, u"--id \"0123\" is not an id (16 hex digits)"_s},
        {{u"--serial"_s, u"first"_s}, u"--serial \"first\" is not a serial number"_s},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments.join(u' ').toStdString());
        const CliRun run = Run(QStringList{u"download"_s, u"windows"_s} + test.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.startsWith(u"patchwell-cli: download: "_s + test.says + u'\n'))
            << run.err.toStdString();
    }
}

TEST_F(UnattendedTest, SuccessIsWordedAsSuccessAndPresentIsCountedApart)
{
    const QString id = IdOf(u"kb1001-x64.msu"_s);
    ASSERT_FALSE(id.isEmpty());
    const CliRun first = Run({u"download"_s, u"windows"_s, u"--id"_s, id});
    EXPECT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(u"\ndownloaded 1, present 0, failed 0, "_s))
        << first.err.toStdString();

    // The same package again: present, nothing arrived.
    const CliRun again = Run({u"download"_s, u"windows"_s, u"--id"_s, id});
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(u"downloaded 0, present 1, failed 0, 0 B in 0:0"_s))
        << again.err.toStdString();
    const CliRun json = Run({u"download"_s, u"windows"_s, u"--id"_s, id, u"--json"_s});
    const QJsonObject summary = Object(Lines(json.out).back());
    EXPECT_EQ(summary[u"event"_s], u"summary"_s);
    EXPECT_EQ(summary[u"downloaded"_s].toInt(-1), 0);
    EXPECT_EQ(summary[u"present"_s].toInt(-1), 1);
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1001-x64.msu"), 1);

    // Every row of a filter already in the tree: said as such, without an error's prefix.
    m_packages.SetMisbehaviour(
        {{"/packages/kb3001.msu", "size=6000"}, {"/packages/kb3002.msu", "size=7000"}});
    const QStringList server = {u"download"_s, u"windows"_s, u"--os-version"_s, u"2022_21H2"_s,
                                u"--all"_s};
    ASSERT_EQ(Run(server).status, 0);
    ASSERT_EQ(Packages().size(), 3) << Packages().join(u' ').toStdString();
    const CliRun nothing = Run(server);
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.err, u"nothing to download: 2 packages already in the tree\n"_s);
    EXPECT_TRUE(nothing.out.isEmpty());
    // A search counts the packages in the tree it finds; one that finds nothing at all fails.
    const CliRun searched =
        Run({u"download"_s, u"windows"_s, u"--search"_s, u"kb3001"_s, u"--all"_s});
    EXPECT_EQ(searched.status, 0);
    EXPECT_EQ(searched.err, u"nothing to download: 1 package already in the tree\n"_s);
    const CliRun typo = Run({u"download"_s, u"windows"_s, u"--search"_s, u"KB3O01"_s, u"--all"_s});
    EXPECT_EQ(typo.status, 1);
    EXPECT_EQ(typo.err, u"patchwell-cli: download: --search KB3O01 selects no row of the windows "
                        u"catalogue\n"_s);
}

TEST_F(UnattendedTest, APackageThePublisherCheckRefusesIsCountedAsRejected)
{
    // A bundle of roots that signed nothing here: the unsigned package is refused whole.
    const QString id = IdOf(u"kb1002-x64.msu"_s);
    const QStringList download = {u"download"_s,
                                  u"windows"_s,
                                  u"--id"_s,
                                  id,
                                  u"--publisher-roots"_s,
                                  TestServer::Instance().CaFile()};
    const CliRun run = Run(download);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Lines(run.err).back().startsWith(u"downloaded 0, present 0, failed 1, 0 B in "_s))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(u"; rejected 1, 2.9 kB\n"_s)) << run.err.toStdString();
    const QJsonObject summary = Object(Lines(Run(download + QStringList{u"--json"_s}).out).back());
    EXPECT_EQ(summary[u"rejected"_s].toInt(), 1);
    EXPECT_EQ(summary[u"rejectedBytes"_s].toInt(), 3000);
    EXPECT_EQ(summary[u"bytes"_s].toInt(-1), 0);
    EXPECT_TRUE(Packages().isEmpty());
}

TEST_F(UnattendedTest, RowsArePrintedAsTheirPackagesEnd)
{
    // The second package comes slowly: the first one's row must be out before it ends.
    m_packages.SetMisbehaviour({{"/packages/kb1001-x64.msu", "size=2048"},
                                {"/packages/kb1002-x64.msu", "size=3000000&throttle=100000"}});
    // The size list agrees with the slow package's length: one that disagrees fails at once.
    QByteArray sizes = test::ReadBytes(SizeCachePath(m_folder.settings));
    sizes.replace("WIN10X6422H2=3000", "WIN10X6422H2=3000000");
    test::WriteBytes(SizeCachePath(m_folder.settings), sizes);
    const QString fast = IdOf(u"kb1001-x64.msu"_s);
    const QString slow = IdOf(u"kb1002-x64.msu"_s);
    QProcess cli;
    cli.setProcessEnvironment(test::CliEnvironment());
    cli.start(test::CliBinary(),
              QStringList{u"download"_s, u"windows"_s, u"--id"_s, fast, u"--id"_s, slow} +
                  Settings(),
              test::kCliChannels);
    ASSERT_TRUE(cli.waitForStarted());
    QString out;
    EXPECT_TRUE(test::WaitFor([&] {
        cli.waitForReadyRead(50);
        out += QString::fromUtf8(cli.readAllStandardOutput());
        return out.contains(u'\n');
    }));
    EXPECT_EQ(cli.state(), QProcess::Running) << "the slow package is still under way";
    EXPECT_TRUE(out.startsWith(u"Downloaded\t"_s)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"kb1001-x64.msu"_s));
    EXPECT_FALSE(out.contains(u"kb1002-x64.msu"_s));
    if (!test::kCanInterrupt) {
        // Ctrl-C's exit status is scripts/test-windows's to check there.
        cli.kill();
        ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
        return;
    }
    ASSERT_TRUE(test::Interrupt(cli.processId()));
    ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
    EXPECT_EQ(cli.exitCode(), 130);
}

TEST_F(UnattendedTest, ADryRunInJsonListsThePackages)
{
    const QString a = IdOf(u"kb1001-x64.msu"_s);
    const QString b = IdOf(u"kb1002-x64.msu"_s);
    ASSERT_EQ(Run({u"download"_s, u"windows"_s, u"--id"_s, a, u"--quiet"_s}).status, 0);
    const CliRun run =
        Run({u"download"_s, u"windows"_s, u"--id"_s, a, u"--id"_s, b, u"--dry-run"_s, u"--json"_s});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
    const QJsonObject present = Object(lines[0]);
    EXPECT_EQ(present[u"event"_s], u"planned"_s);
    EXPECT_EQ(present[u"id"_s], a);
    EXPECT_EQ(present[u"file"_s], u"kb1001-x64.msu"_s);
    EXPECT_EQ(present[u"action"_s], u"present"_s);
    const QJsonObject planned = Object(lines[1]);
    EXPECT_EQ(planned[u"id"_s], b);
    EXPECT_EQ(planned[u"action"_s], u"download"_s);
    EXPECT_EQ(planned[u"expectedBytes"_s].toInt(), 3000);
    const QJsonObject plan = Object(lines[2]);
    EXPECT_EQ(plan[u"event"_s], u"plan"_s);
    EXPECT_EQ(plan[u"packages"_s].toInt(), 1);
    EXPECT_EQ(plan[u"bytes"_s].toInt(), 3000);
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1002-x64.msu"), 0);
}

TEST_F(UnattendedTest, AnImportFileWithoutPatchLinesIsAnError)
{
    const QString readme = m_folder.Root() + u"/README.md"_s;
    test::WriteBytes(readme, "# Not a patch list\n\nSome words, with a comma.\n");
    for (const QStringList& arguments :
         {QStringList{u"list"_s, u"import"_s, readme},
          QStringList{u"download"_s, u"import"_s, readme, u"--all"_s}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, u"patchwell-cli: "_s + arguments.front() + u": "_s + readme +
                               u" holds no patch line: an import file has lines "
                               u"NAME=KB,BIT,VERSION,SEVERITY,BULLETIN,DESCRIPTION (see IMPORT "
                               u"FILES in patchwell-cli(1))\n"_s);
        EXPECT_TRUE(run.out.isEmpty());
    }
    // The manual's example is a patch list.
    const QString example = m_folder.Root() + u"/patchlist.txt"_s;
    test::WriteBytes(example, "1=KB1001,64-bit,22H2,Critical,MS23-01,Cumulative update\n");
    const CliRun listed = Run({u"list"_s, u"import"_s, example});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(u"\tKB1001\t"_s)) << listed.out.toStdString();
}

TEST_F(UnattendedTest, VerboseTellsTheRequestsAndNeverASecret)
{
    const QString url = TestServer::Instance().Url("/redirect?to=/packages/verbose.msu");
    const QString withUser = QString(url).replace(u"https://"_s, u"https://ana:s3cret@"_s);
    const CliRun run = Run({u"--verbose"_s, u"size"_s, withUser});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList expected = {u"> GET "_s + url, u"< HTTP/1.1 302"_s,
                                  u"< Location: /packages/verbose.msu"_s, u"< HTTP/1.1 200"_s};
    qsizetype at = 0;
    for (const QString& part : expected) {
        const qsizetype found = run.err.indexOf(part, at);
        EXPECT_GE(found, 0) << part.toStdString() << " in order in\n" << run.err.toStdString();
        at = std::max<qsizetype>(found, at);
    }
    for (const QString& validator : {u"\n< ETag: "_s, u"\n< Last-Modified: "_s})
        EXPECT_GT(run.err.indexOf(validator), at) << validator.toStdString();
    EXPECT_FALSE(run.err.contains(u"s3cret"_s));
    EXPECT_FALSE(run.err.contains(u"ana"_s));
    // Without it, nothing of the kind; -v is still the version.
    EXPECT_TRUE(Run({u"size"_s, url}).err.isEmpty());
    const CliRun version = RunCli({u"-v"_s});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith(u"patchwell-cli "_s));
    EXPECT_EQ(version.out.count(u'\n'), 1);
}

TEST_F(UnattendedTest, AFetchThatFailsAlikeForEveryFileSaysSoOnce)
{
    // Nothing listens on port 9: every file is refused alike.
    const QString hint = u"; set it with --server, PATCHWELL_SERVER or server= in "_s +
                         m_folder.settings.programFolder + u"/patchwell.ini)\n"_s;
    const CliRun refused = Run({u"fetch"_s});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(Lines(refused.err).size(), 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.startsWith(u"patchwell-cli: fetch: all 7 files failed: connection "
                                       u"refused: "_s))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.endsWith(u"(the server 127.0.0.1:9 is from --server"_s + hint))
        << refused.err.toStdString();

    // Through the environment, the hint says so.
    QStringList settings = Settings();
    settings.removeAt(settings.indexOf(u"--server"_s) + 1);
    settings.removeAt(settings.indexOf(u"--server"_s));
    const CliRun fromEnvironment =
        RunCli(QStringList{u"fetch"_s} + settings, {u"PATCHWELL_SERVER=127.0.0.1:9"_s});
    EXPECT_TRUE(
        fromEnvironment.err.endsWith(u"(the server 127.0.0.1:9 is from PATCHWELL_SERVER"_s + hint))
        << fromEnvironment.err.toStdString();

    // Files that fail for reasons of their own are named one by one.
    ConsoleServer& console = TestServer::Instance().Server();
    console.SetMisbehaviour({{"/uploaded/AppPolFile/WIN10_1234.BIN", "fault=404"},
                             {"/uploaded/AppPolFile/MSTP_5678.BIN", "fault=500"}});
    settings.append({u"--server"_s, TestServer::Instance().Authority(), u"--retries"_s, u"0"_s});
    const CliRun some = RunCli(QStringList{u"fetch"_s} + settings);
    console.SetMisbehaviour({});
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(some.err, u"patchwell-cli: fetch: WIN10_1234.BIN: HTTP status 404\n"
                        u"patchwell-cli: fetch: MSTP_5678.BIN: HTTP status 500\n"_s);
}

// sync against the sample console server, whose catalogue names its own packages.
class SyncTest : public ::testing::Test
{
protected:
    QStringList Settings() const
    {
        return {u"--program-folder"_s, m_folder.settings.programFolder,
                u"--plain-folder"_s,   m_folder.settings.plainFolder,
                u"--server"_s,         TestServer::Instance().Authority(),
                u"--ca-file"_s,        TestServer::Instance().CaFile(),
                u"--registry"_s,       m_folder.Root() + u"/registry.ini"_s};
    }
    QString Tree() const { return m_folder.settings.programFolder + u"/RvWinUPD"_s; }
    QStringList Packages() const { return test::FilesUnder(Tree()).filter(u".msu"_s); }
    void TearDown() override { TestServer::Instance().Server().SetMisbehaviour({}); }

    test::CatalogueFolder m_folder;
};

TEST_F(SyncTest, AMisspeltFilterOfTheTimerFailsAndNamesItsSource)
{
    const CliRun run =
        RunCli(QStringList{u"sync"_s} + Settings(), {u"PATCHWELL_OS_VERSION=win10_22h2"_s});
    EXPECT_EQ(run.status, 1);
    // One line, which names the value's source and what each catalogue offers.
    const QStringList lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"patchwell-cli: sync: PATCHWELL_OS_VERSION=win10_22h2 "
                                    u"matches no row of the windows catalogue (it offers "_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u"WIN10_22H2"_s));
    EXPECT_TRUE(lines[0].contains(u"(or All)) nor of the third-party catalogue (it offers "_s))
        << lines[0].toStdString();
    EXPECT_TRUE(Packages().isEmpty());
}

TEST_F(SyncTest, AMisspeltSearchOfTheTimerFailsToo)
{
    const QString ini = m_folder.Root() + u"/job.ini"_s;
    test::WriteBytes(ini, "[Patchwell]\ncatalogues=windows\n\nsearch=KB50321B9\n");
    const CliRun run = RunCli(QStringList{u"sync"_s, u"--settings"_s, ini} + Settings());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, u"patchwell-cli: sync: "_s + ini +
                           u":4: search=KB50321B9 selects no row of the windows catalogue\n"_s);
    EXPECT_TRUE(Packages().isEmpty());
}

TEST_F(SyncTest, AnUnreachableServerIsOneLineThatSaysWhereToSetIt)
{
    QStringList settings = Settings();
    settings[settings.indexOf(u"--server"_s) + 1] = u"127.0.0.1:9"_s;
    const CliRun run = RunCli(QStringList{u"sync"_s} + settings);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err).size(), 1) << run.err.toStdString();
    EXPECT_TRUE(
        run.err.startsWith(u"patchwell-cli: sync: all 7 files failed: connection refused"_s))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u"set it with --server, PATCHWELL_SERVER or server= in "_s));
    EXPECT_FALSE(QFileInfo::exists(Tree()));
}

TEST_F(SyncTest, TheSettingsFileNarrowsTheJobAndATransientFailureIsRetried)
{
    // The package's first answer is a dropped connection.
    TestServer::Instance().Server().SetMisbehaviour(
        {{"/packages/windows/2023/11/windows10.0-kb5032189-x86", "fault=drop-once"}});
    const QString ini = m_folder.Root() + u"/job.ini"_s;
    test::WriteBytes(ini, "[Patchwell]\ncatalogues=windows\nbit=X86\nos-version=WIN10_22H2\n"
                          "search=KB5032189\n");
    const QStringList sync = QStringList{u"sync"_s, u"--settings"_s, ini} + Settings();
    const CliRun run = RunCli(sync);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList packages = Packages();
    ASSERT_EQ(packages.size(), 1) << packages.join(u' ').toStdString();
    EXPECT_TRUE(packages.front().contains(u"kb5032189-x86"_s));
    const QString path = Tree() + u'/' + packages.front();
    EXPECT_EQ(test::ReadBytes(path),
              TestServer::PackageBytes("/packages/windows/2023/11/" +
                                           QFileInfo(path).fileName().toStdString(),
                                       QFileInfo(path).size()));
    EXPECT_TRUE(run.err.contains(u"; retry 1 of 3 in 1 s\n"_s)) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(u"WIN10_22H2 matches no row"_s)) << "no third-party run";
    EXPECT_TRUE(Lines(run.err).back().startsWith(
        u"sync done: downloaded 1, present 0, repaired 0, pruned 0, failed 0, "_s))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.endsWith(u": the tree is whole\n"_s));

    // Once more: nothing new, and the words say so.
    const CliRun again = RunCli(sync);
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.startsWith(
        u"windows: nothing to download: 1 package already in the "
        u"tree\nsync done: downloaded 0, present 1, repaired 0, pruned 0, failed 0, 0 B; "_s))
        << again.err.toStdString();
}

TEST_F(SyncTest, SyncFailsUnlessTheTreeHoldsEveryPackageItSelects)
{
    TestServer::Instance().Server().SetMisbehaviour(
        {{"/packages/windows/2023/11/windows10.0-kb5032189-x64", "fault=404"}});
    const CliRun run =
        RunCli(QStringList{u"sync"_s, u"windows"_s, u"--search"_s, u"KB5032189"_s, u"--json"_s} +
               Settings());
    EXPECT_EQ(run.status, 1);
    const QJsonObject summary = Object(Lines(run.out).back());
    EXPECT_EQ(summary[u"event"_s], u"syncEnded"_s);
    EXPECT_FALSE(summary[u"ok"_s].toBool());
    EXPECT_GE(summary[u"failed"_s].toInt(), 1);
    EXPECT_TRUE(run.err.contains(u"kb5032189-x64"_s)) << run.err.toStdString();
    EXPECT_TRUE(Packages().filter(u"kb5032189-x64"_s).isEmpty());
}

} // namespace
} // namespace patchwell
