// patchwell-cli as a script meets it: a process, its exit status, what it prints and what
// it leaves on disk.
#include "FixtureCatalogueTest.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "transfer/DatabaseFetch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kPatienceMs = 60000;

// The settings of a run against the sample console server, into folder's folders.
QStringList SampleConsoleSettings(const test::CatalogueFolder& folder)
{
    return {u"--program-folder"_s, folder.settings.programFolder,
            u"--plain-folder"_s,   folder.settings.plainFolder,
            u"--server"_s,         TestServer::Instance().Authority(),
            u"--ca-file"_s,        TestServer::Instance().CaFile(),
            u"--registry"_s,       folder.Root() + u"/registry.ini"_s};
}

using test::CliRun;

class CommandLineTest : public test::FixtureCatalogueTest
{
protected:
    // The settings after the command's words, as a script may give them.
    CliRun Run(const QStringList& arguments, const QByteArray& input = {}) const
    {
        QProcess cli;
        cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
                  arguments + Settings(), test::kCliChannels);
        cli.write(input);
        cli.closeWriteChannel();
        if (!cli.waitForFinished(kPatienceMs))
            return {};
        return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
                QString::fromUtf8(cli.readAllStandardOutput()),
                QString::fromUtf8(cli.readAllStandardError())};
    }

    // The listed rows of `list MODE --json`.
    QJsonArray Listed(const QString& mode = u"windows"_s) const
    {
        return QJsonDocument::fromJson(Run({u"list"_s, mode, u"--json"_s}).out.toUtf8()).array();
    }

    // The id of the row whose package has this file name.
    static QString IdOf(const QJsonArray& rows, const QString& file)
    {
        for (const QJsonValue& row : rows) {
            const QJsonObject object = row.toObject();
            if (object[u"url"_s].toString().endsWith(u'/' + file))
                return object[u"id"_s].toString();
        }
        return {};
    }
};

TEST_F(CommandLineTest, UsageErrorsAreOneLineAndStatusTwoBeforeAnyWork)
{
    struct Case
    {
        QStringList arguments;
        QString says;
    };
    // A list that an earlier step left empty.
    const QString noIds = m_folder.Root() + u"/no-ids.txt"_s;
    test::WriteBytes(noIds, "\n");
    const Case cases[] = {
        {{u"--server"_s, u"https://127.0.0.1:9/"_s, u"list"_s, u"windows"_s}, u"--server"_s},
        {{u"list"_s, u"windows"_s, u"--server"_s, u"127.0.0.1:notaport"_s}, u"--server"_s},
        {{u"--server=127.0.0.1:99999"_s, u"fetch"_s}, u"port from 1 to 65535"_s},
        {{u"download"_s, u"windows"_s}, u"--all, --id ID"_s},
        {{u"download"_s, u"windows"_s, u"--id"_s, u"not-an-id"_s}, u"16 hex digits"_s},
        {{u"download"_s, u"windows"_s, u"--ids-from"_s, noIds}, noIds + u" names no id"_s},
        {{u"list"_s, u"windows"_s, u"--bogus"_s}, u"unexpected argument --bogus"_s},
        {{u"--bogus"_s, u"list"_s}, u"unknown option --bogus"_s},
        {{u"help"_s, u"nosuch"_s}, u"unknown command nosuch"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.join(u' ').toStdString());
        // The settings first here: the case's own --server comes after them and wins.
        QProcess cli;
        cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
                  Settings() + test.arguments, test::kCliChannels);
        ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        EXPECT_EQ(cli.exitCode(), 2) << err.toStdString();
        EXPECT_TRUE(err.contains(test.says)) << err.toStdString();
        EXPECT_TRUE(err.startsWith(u"patchwell-cli: "_s)) << err.toStdString();
        EXPECT_LE(err.count(u'\n'), 2) << err.toStdString();
        EXPECT_FALSE(err.contains(u"URL using bad"_s));
    }
    // Nothing was made for them.
    EXPECT_TRUE(test::FilesUnder(m_folder.settings.plainFolder).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Tree()));
}

TEST_F(CommandLineTest, HelpForEachCommand)
{
    for (const QStringList& arguments :
         {QStringList{u"list"_s, u"--help"_s}, QStringList{u"help"_s, u"list"_s}}) {
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.startsWith(u"usage: patchwell-cli [options] list "_s))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(u"--os-version"_s));
    }
    const CliRun all = Run({u"--help"_s});
    EXPECT_EQ(all.status, 0);
    for (const char* command : {"paths", "fetch", "list", "download", "sync", "verify"})
        EXPECT_TRUE(all.out.contains(u"[options] "_s + QLatin1StringView(command))) << command;
    EXPECT_TRUE(all.out.contains(u"--quiet"_s));
}

TEST_F(CommandLineTest, AnIdNamesThePatchWhateverTheListingLooksLike)
{
    const QJsonArray first = Listed();
    ASSERT_FALSE(first.isEmpty());
    // The same ids in a second run, and after the databases were written anew.
    EXPECT_EQ(Listed(), first);
    m_folder.WriteFixtureDatabases(QByteArray::fromStdString(m_packages.Authority()));
    EXPECT_EQ(Listed(), first);

    const QString x64 = IdOf(first, u"kb1001-x64.msu"_s);
    const QString other = IdOf(first, u"kb1002-x64.msu"_s);
    ASSERT_EQ(x64.size(), 16);
    ASSERT_FALSE(other.isEmpty());
    ASSERT_NE(x64, other);

    const CliRun run = Run({u"download"_s, u"windows"_s, u"--id"_s, x64});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList inTree = test::FilesUnder(Tree());
    const QStringList packages = inTree.filter(u".msu"_s);
    ASSERT_EQ(packages.size(), 1) << inTree.join(u' ').toStdString();
    EXPECT_TRUE(packages.front().endsWith(u"kb1001-x64.msu"_s));
    EXPECT_EQ(test::ReadBytes(Tree() + u'/' + packages.front()),
              TestServer::PackageBytes("/packages/kb1001-x64.msu", 2048));
    EXPECT_EQ(run.out.count(u'\n'), 1);
    EXPECT_TRUE(run.out.startsWith(u"Downloaded\t"_s));
    EXPECT_FALSE(run.err.contains(u"\x1b"_s)) << "no escape codes without a terminal";

    // The downloaded row leaves the listing and the rows after it are numbered anew; the
    // ids stay what they were, and the one in the tree is still found.
    const QJsonArray after = Listed();
    EXPECT_TRUE(IdOf(after, u"kb1001-x64.msu"_s).isEmpty());
    EXPECT_EQ(IdOf(after, u"kb1002-x64.msu"_s), other);
    const CliRun again = Run({u"download"_s, u"windows"_s, u"--id"_s, x64, u"--json"_s});
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(u"\"outcome\":\"present\""_s)) << again.out.toStdString();
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1001-x64.msu"), 1);

    // An id the catalogue does not have is named, and nothing is fetched.
    const CliRun unknown =
        Run({u"download"_s, u"windows"_s, u"--id"_s, other, u"--id"_s, u"0123456789abcdef"_s});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.contains(u"has the id 0123456789abcdef"_s))
        << unknown.err.toStdString();
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1002-x64.msu"), 0);

    // The ids of a file (here standard input), comments and empty lines aside.
    const CliRun fromInput =
        Run({u"download"_s, u"windows"_s, u"--ids-from"_s, u"-"_s, u"--quiet"_s},
            (u"# chosen\n"_s + other + u"\n\n"_s).toUtf8());
    EXPECT_EQ(fromInput.status, 0) << fromInput.err.toStdString();
    EXPECT_TRUE(fromInput.err.isEmpty()) << fromInput.err.toStdString();
    EXPECT_EQ(test::FilesUnder(Tree()).filter(u".msu"_s).size(), 2);
}

// Every row asked for by id, again and again, keeps one copy in one folder: the one the
// listing's loaders look in. Rows of OS-versions names that hold a family's word
// ("WIN11_23H2_X64") once landed in a second folder when asked for a second time.
TEST_F(CommandLineTest, AnyIdAskedForAgainKeepsItsOneCopy)
{
    // The size the size list gives, so that the package is whole once it arrived.
    m_packages.SetMisbehaviour({{"/packages/kb9003.msu", "size=13000"}});
    const QJsonArray rows = Listed();
    QByteArray ids;
    for (const QJsonValue& row : rows)
        ids += row.toObject()[u"id"_s].toString().toLatin1() + '\n';
    ASSERT_FALSE(IdOf(rows, u"kb9003.msu"_s).isEmpty()) << "an OS-versions row is listed";

    const auto packages = [&] {
        QStringList files;
        for (const QString& file : test::FilesUnder(Tree())) {
            if (file.contains(u'/'))
                files.append(file);
        }
        return files;
    };
    Run({u"download"_s, u"windows"_s, u"--ids-from"_s, u"-"_s}, ids);
    const QStringList first = packages();
    ASSERT_TRUE(first.contains(u"KB9003/WIN11_23H2_X64/kb9003.msu"_s))
        << first.join(u' ').toStdString();
    for (int run = 0; run < 2; ++run) {
        const CliRun again =
            Run({u"download"_s, u"windows"_s, u"--ids-from"_s, u"-"_s, u"--json"_s}, ids);
        EXPECT_EQ(packages(), first) << again.out.toStdString();
        EXPECT_TRUE(again.out.contains(u"\"file\":\"kb9003.msu\",\"id\":\""_s +
                                       IdOf(rows, u"kb9003.msu"_s) +
                                       u"\",\"outcome\":\"present\""_s))
            << again.out.toStdString();
    }
}

// A package whose bytes no longer match its manifest record is not whole: it is listed
// again, fetched again over the damaged copy, and the tree verifies whole after.
TEST_F(CommandLineTest, ADamagedPackageIsListedAgainAndRepaired)
{
    const QString id = IdOf(Listed(), u"kb1001-x64.msu"_s);
    ASSERT_EQ(Run({u"download"_s, u"windows"_s, u"--id"_s, id}).status, 0);
    const QString file = Tree() + u"/KB1001/WIN10X6422H2/kb1001-x64.msu"_s;
    const QByteArray good = TestServer::PackageBytes("/packages/kb1001-x64.msu", 2048);
    ASSERT_EQ(test::ReadBytes(file), good);
    const QString manifest = QString::fromUtf8(test::ReadBytes(Tree() + u"/MANIFEST.jsonl"_s));
    EXPECT_TRUE(manifest.contains(u"\"inode\":"_s) && manifest.contains(u"\"mtimeUs\":"_s))
        << manifest.toStdString();
    EXPECT_TRUE(IdOf(Listed(), u"kb1001-x64.msu"_s).isEmpty()) << "whole by its stat record";

    QByteArray damaged = good;
    damaged[100] = static_cast<char>(damaged[100] ^ 0x5a);
    test::WriteBytes(file, damaged);
    EXPECT_EQ(IdOf(Listed(), u"kb1001-x64.msu"_s), id);
    const CliRun verify = Run({u"verify"_s});
    EXPECT_EQ(verify.status, 1);
    EXPECT_TRUE(verify.out.contains(u"the next download or sync fetches it again"_s))
        << verify.out.toStdString() << verify.err.toStdString();
    // The history counts what verify found, not transfers it never made.
    const QString history = Run({u"history"_s, u"--last"_s, u"1"_s}).out;
    EXPECT_TRUE(history.contains(u"\tverify\tFAILED\t0 good, 1 failed, "_s))
        << history.toStdString();

    const CliRun repair = Run({u"download"_s, u"windows"_s, u"--id"_s, id});
    EXPECT_EQ(repair.status, 0) << repair.err.toStdString();
    EXPECT_TRUE(repair.out.startsWith(u"Downloaded\t"_s)) << repair.out.toStdString();
    EXPECT_EQ(test::ReadBytes(file), good);
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1001-x64.msu"), 2);
    EXPECT_EQ(Run({u"verify"_s}).status, 0);
}

// A package that fails leaves no empty folder behind; one with a partial file to resume
// keeps its folder.
TEST_F(CommandLineTest, AFailedPackageLeavesNoEmptyFolder)
{
    m_packages.SetMisbehaviour({{"/packages/kb1005-x64.msu", "fault=404"}});
    const CliRun run =
        Run({u"download"_s, u"windows"_s, u"--id"_s, IdOf(Listed(), u"kb1005-x64.msu"_s)});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(QFileInfo::exists(Tree() + u"/KB1005"_s))
        << test::FilesUnder(Tree()).join(u' ').toStdString();
}

TEST_F(CommandLineTest, HostileTextsReachNoTerminalRawAndNoPasswordLeavesTheRequest)
{
    // A catalogue whose description sets a terminal's title, clears its screen and adds
    // columns, and whose URL carries a password.
    const QByteArray server = QByteArray::fromStdString(m_packages.Authority());
    m_folder.WriteDatabase(
        DatabaseFile::Win10Patches,
        test::CatalogueFolder::Fixture(u"Win10_5678.ini"_s)
            .replace("Cumulative 22H2", "Cumulative\x1b]0;owned\x07\x1b[2J\tx\ty\t22H2"));
    m_folder.WriteDatabase(
        DatabaseFile::Win10Urls,
        test::CatalogueFolder::Fixture(u"Win10_1234.ini"_s)
            .replace("{server}", server)
            .replace("http://" + server + "/packages/kb1001-x64.msu",
                     "http://alice:PASSWORD@" + server + "/packages/kb1001-x64.msu"));
    const QString plainUrl =
        u"http://"_s + QString::fromLatin1(server) + u"/packages/kb1001-x64.msu"_s;

    const CliRun rows = Run({u"list"_s, u"windows"_s});
    ASSERT_EQ(rows.status, 0) << rows.err.toStdString();
    const QStringList lines = rows.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_EQ(line.split(u'\t').size(), 11) << line.toStdString();
    for (const QString& raw : {u"\x1b"_s, u"\x07"_s, u"PASSWORD"_s, u"alice"_s})
        EXPECT_FALSE(rows.out.contains(raw)) << rows.out.toStdString();
    EXPECT_TRUE(rows.out.contains(uR"(Cumulative\x1b]0;owned\x07\x1b[2J\tx\ty\t22H2)"_s))
        << rows.out.toStdString();
    EXPECT_TRUE(rows.out.contains(u'\t' + plainUrl + u'\t')) << rows.out.toStdString();

    // JSON keeps the text as it is, in its own exact escaping; the URL has no password.
    const QJsonArray json = Listed();
    const QString id = IdOf(json, u"kb1001-x64.msu"_s);
    ASSERT_FALSE(id.isEmpty());
    bool seen = false;
    for (const QJsonValue& row : json) {
        const QJsonObject object = row.toObject();
        EXPECT_FALSE(object[u"url"_s].toString().contains(u"PASSWORD"_s));
        if (object[u"id"_s].toString() == id) {
            seen = true;
            EXPECT_EQ(object[u"url"_s].toString(), plainUrl);
            EXPECT_EQ(object[u"description"_s].toString(),
                      u"Cumulative\x1b]0;owned\x07\x1b[2J\tx\ty\t22H2"_s);
        }
    }
    EXPECT_TRUE(seen);

    // The request still has the password; nothing shown or kept does.
    const CliRun events = Run({u"download"_s, u"windows"_s, u"--id"_s, id, u"--json"_s});
    EXPECT_EQ(events.status, 0) << events.err.toStdString();
    EXPECT_TRUE(events.out.contains(u"\"url\":\""_s + plainUrl + u'"')) << events.out.toStdString();
    EXPECT_FALSE(events.out.contains(u"PASSWORD"_s)) << events.out.toStdString();
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1001-x64.msu"), 1);
    const QByteArray manifest = test::ReadBytes(Tree() + u"/MANIFEST.jsonl"_s);
    EXPECT_TRUE(manifest.contains(plainUrl.toUtf8())) << manifest.toStdString();
    EXPECT_FALSE(manifest.contains("PASSWORD")) << manifest.toStdString();

    // A row that fails (the server answers 404 here) names its reason on one line.
    m_packages.SetMisbehaviour(
        {{"/packages/kb1001-x64.msu", "size=2048"}, {"/packages/kb1002-x64.msu", "fault=404"}});
    const CliRun failed =
        Run({u"download"_s, u"windows"_s, u"--id"_s, IdOf(json, u"kb1002-x64.msu"_s)});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.out.startsWith(u"Failed\t"_s)) << failed.out.toStdString();
    EXPECT_EQ(failed.out.count(u'\n'), 1) << failed.out.toStdString();
    EXPECT_EQ(failed.out.split(u'\t').size(), 13) << failed.out.toStdString();

    // A planted name with a line break cannot forge a line of verify. Windows refuses
    // control characters in file names, so nobody can plant one there.
#ifndef _WIN32
    const QString folder =
        QFileInfo(Tree() + u'/' + test::FilesUnder(Tree()).filter(u"kb1001-x64.msu"_s).value(0))
            .path();
    test::WriteBytes(folder + u"/x\n: the tree is whole\x1b[2J"_s, "planted");
    const CliRun verify = Run({u"verify"_s});
    EXPECT_EQ(verify.status, 1);
    EXPECT_FALSE(verify.out.contains(u"\x1b"_s)) << verify.out.toStdString();
    EXPECT_TRUE(verify.out.contains(uR"(/x\n: the tree is whole\x1b[2J)"_s))
        << verify.out.toStdString();
    EXPECT_EQ(verify.out.count(u"the tree is"_s), 2) << verify.out.toStdString();
    EXPECT_TRUE(verify.out.contains(u"the tree is NOT whole\n"_s)) << verify.out.toStdString();
#endif
}

// A package put in place by a run killed before its manifest line is whole but
// unrecorded; the next run that meets it records it, and SHA256SUMS is written anew from
// MANIFEST.jsonl whole, so that `sha256sum -c` skips nothing.
TEST_F(CommandLineTest, AWholeButUnrecordedPackageIsRecordedByTheNextRun)
{
    const QJsonArray rows = Listed();
    const QString first = IdOf(rows, u"kb1001-x64.msu"_s);
    const QString second = IdOf(rows, u"kb1002-x64.msu"_s);
    ASSERT_EQ(Run({u"download"_s, u"windows"_s, u"--id"_s, first, u"--id"_s, second}).status, 0);
    // As a kill between the rename and the journal line leaves it; the sums file lost.
    const QString manifest = Tree() + u"/MANIFEST.jsonl"_s;
    QByteArray kept;
    for (const QByteArray& line : test::ReadBytes(manifest).split('\n')) {
        if (!line.isEmpty() && !line.contains("kb1001-x64.msu"))
            kept += line + '\n';
    }
    test::WriteBytes(manifest, kept);
    ASSERT_TRUE(QFile::remove(Tree() + u"/SHA256SUMS"_s));
    const CliRun before = Run({u"verify"_s});
    EXPECT_EQ(before.status, 1);
    EXPECT_TRUE(before.out.contains(u"not-in-manifest"_s)) << before.out.toStdString();

    const CliRun again = Run({u"download"_s, u"windows"_s, u"--id"_s, first, u"--json"_s});
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(u"\"outcome\":\"present\""_s)) << again.out.toStdString();
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1001-x64.msu"), 1);
    const CliRun after = Run({u"verify"_s});
    EXPECT_EQ(after.status, 0) << after.out.toStdString();
    const QByteArray sums = test::ReadBytes(Tree() + u"/SHA256SUMS"_s);
    EXPECT_TRUE(sums.contains("kb1001-x64.msu") && sums.contains("kb1002-x64.msu")) << sums.data();
}

// Each row plants something at a package's name in a shared tree: the download puts the
// package there in its place, and verify then calls the tree whole; nothing a link leads
// to is written.
TEST_F(CommandLineTest, WhatIsPlantedAtAPackagesNameIsReplacedByThePackage)
{
#ifdef _WIN32
    GTEST_SKIP() << test::kNoPlantedObjects;
#else
    const QString id = IdOf(Listed(), u"kb1001-x64.msu"_s);
    const QString folder = Tree() + u"/KB1001/WIN10X6422H2"_s;
    const QString at = folder + u"/kb1001-x64.msu"_s;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + u"/own.ini"_s;
    const QByteArray victimBytes = "[victim]\r\n";
    const struct
    {
        const char* plant;
        std::function<bool()> make;
    } rows[] = {
        {"a link to another file", [&] { return QFile::link(victim, at); }},
        {"a dangling link", [&] { return QFile::link(elsewhere.path() + u"/gone"_s, at); }},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(at).constData(), 0666) == 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plant);
        ASSERT_TRUE(QDir(Tree()).removeRecursively() || !QFileInfo::exists(Tree()));
        ASSERT_TRUE(QDir().mkpath(folder));
        test::WriteBytes(victim, victimBytes);
        ASSERT_TRUE(row.make());
        const CliRun run = Run({u"download"_s, u"windows"_s, u"--id"_s, id});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        const QFileInfo placed(at);
        EXPECT_TRUE(placed.isFile() && !placed.isSymLink());
        EXPECT_EQ(test::ReadBytes(at), TestServer::PackageBytes("/packages/kb1001-x64.msu", 2048));
        EXPECT_EQ(test::ReadBytes(victim), victimBytes);
        EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + u"/gone"_s));
        const CliRun verify = Run({u"verify"_s});
        EXPECT_EQ(verify.status, 0) << verify.out.toStdString();
    }
#endif
}

// Another account's journal, planted in a shared tree with a line for its own file, is
// never folded into this user's records, and that file is never a package in place.
TEST_F(CommandLineTest, AnotherAccountsJournalIsNeverOurRecord)
{
    if (!test::CanPlantForeignFiles())
        GTEST_SKIP() << "needs root to plant another account's files";
    const QString id = IdOf(Listed(), u"kb1001-x64.msu"_s);
    const QString folder = Tree() + u"/KB1001/WIN10X6422H2"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    // The length the catalogue gives: by size alone it would pass for the package.
    const QByteArray planted(2048, 'x');
    test::WriteBytes(folder + u"/kb1001-x64.msu"_s, planted);
    const QByteArray line =
        "{\"completed\":\"2027-01-01T00:00:00Z\",\"etag\":\"\",\"lastModified\":\"\","
        "\"path\":\"KB1001/WIN10X6422H2/kb1001-x64.msu\",\"sha256\":\"" +
        QCryptographicHash::hash(planted, QCryptographicHash::Sha256).toHex() +
        "\",\"size\":2048,\"url\":\"\"}\n";
    test::WriteBytes(Tree() + u"/MANIFEST.journal"_s, line);
    for (const QString& file : {folder + u"/kb1001-x64.msu"_s, Tree() + u"/MANIFEST.journal"_s})
        ASSERT_TRUE(test::GiveToAnotherAccount(file));

    const CliRun verify = Run({u"verify"_s});
    EXPECT_NE(verify.status, 0);
    EXPECT_FALSE(verify.out.contains(u"the tree is whole"_s)) << verify.out.toStdString();
    // The listing still offers the package: the planted file is not it.
    EXPECT_EQ(IdOf(Listed(), u"kb1001-x64.msu"_s), id);
    // Fetched over the planted file; the planted journal stays refused, with its reason,
    // until its owner or an administrator removes it.
    const CliRun run = Run({u"download"_s, u"windows"_s, u"--id"_s, id});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(u"MANIFEST.journal: belongs to another user"_s))
        << run.err.toStdString();
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1001-x64.msu"), 1) << "fetched, not present";
    EXPECT_EQ(test::ReadBytes(folder + u"/kb1001-x64.msu"_s),
              TestServer::PackageBytes("/packages/kb1001-x64.msu", 2048));
    for (const char* name : {"MANIFEST.jsonl", "SHA256SUMS"}) {
        const QString path = Tree() + u'/' + QString::fromLatin1(name);
        if (QFileInfo::exists(path)) {
            EXPECT_FALSE(test::ReadBytes(path).contains(
                QCryptographicHash::hash(planted, QCryptographicHash::Sha256).toHex()))
                << name;
        }
    }
}

TEST_F(CommandLineTest, ADryRunSaysWhatWouldComeAndWritesNothing)
{
    const QJsonArray rows = Listed();
    const QString id = IdOf(rows, u"kb1002-x64.msu"_s);
    const CliRun run = Run({u"download"_s, u"windows"_s, u"--id"_s, id, u"--dry-run"_s});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(id + u"\tkb1002-x64.msu\t3000\tdownload\n"_s))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u"1 package to download, 2.9 kB; "_s)) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u" free in "_s + Tree()));
    EXPECT_TRUE(test::FilesUnder(Tree()).isEmpty());
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1002-x64.msu"), 0);
}

TEST_F(CommandLineTest, NoCatalogueFromLeftoverPlainCopies)
{
    // A plain copy an earlier run left behind, and no scrambled database.
    m_folder.RemoveDatabase(DatabaseFile::Win10Patches);
    m_folder.RemoveDatabase(DatabaseFile::ThirdPartyApps);
    const QString leftover = PlainCopyPath(m_folder.settings, DatabaseFile::Win10Patches);
    QDir().mkpath(QFileInfo(leftover).path());
    test::WriteBytes(leftover, test::CatalogueFolder::Fixture(u"Win10_5678.ini"_s));
    const CliRun run = Run({u"list"_s, u"windows"_s});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(run.err, u"patchwell-cli: list: no databases in "_s +
                           m_folder.settings.programFolder + u": run fetch\n"_s);
    EXPECT_FALSE(QFileInfo::exists(leftover)) << "the plain copy goes as after any command";
}

TEST_F(CommandLineTest, AKeyThatIsNotTheConsolesFailsEveryCatalogueAndSaysWhichToSet)
{
    const QStringList otherKey = {u"--key"_s, u"0011223344556677"_s};
    const QString database =
        QDir::toNativeSeparators(LocalCopyPath(m_folder.settings, DatabaseFile::Win10Patches));
    for (const QStringList& command : {QStringList{u"list"_s, u"windows"_s},
                                       QStringList{u"download"_s, u"windows"_s, u"--all"_s}}) {
        const CliRun run = Run(command + otherKey);
        EXPECT_EQ(run.status, 1) << command.join(u' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(u"with this key: the scrambling "
                                     u"key is from --key; set the console's key with --key, "
                                     u"PATCHWELL_KEY or key= in "_s))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(database)) << run.err.toStdString();
        EXPECT_TRUE(test::FilesUnder(m_folder.settings.plainFolder).isEmpty())
            << test::FilesUnder(m_folder.settings.plainFolder).join(u' ').toStdString();
    }
    EXPECT_TRUE(test::FilesUnder(m_folder.settings.programFolder + u"/RvWinUPD"_s).isEmpty());

    // decrypt copies bytes whatever they are, but says when they are not text.
    const QString copy = m_folder.Root() + u"/copy.ini"_s;
    const CliRun decrypted = Run(QStringList{u"decrypt"_s, database, copy} + otherKey);
    EXPECT_EQ(decrypted.status, 0);
    EXPECT_TRUE(decrypted.err.startsWith(u"patchwell-cli: decrypt: warning: "_s + copy +
                                         u" is not text: the scrambling key is from --key"_s))
        << decrypted.err.toStdString();
    EXPECT_TRUE(Run({u"decrypt"_s, database, copy}).err.isEmpty());
    EXPECT_EQ(Run({u"list"_s, u"windows"_s}).status, 0);
}

TEST_F(CommandLineTest, ACommandLeavesNoPlainCopyAndPathsMakeNothing)
{
    EXPECT_EQ(Run({u"list"_s, u"windows"_s}).status, 0);
    EXPECT_TRUE(test::FilesUnder(m_folder.settings.plainFolder).isEmpty())
        << test::FilesUnder(m_folder.settings.plainFolder).join(u' ').toStdString();

    const QString nowhere = m_folder.Root() + u"/not/yet"_s;
    QProcess cli;
    cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
              {u"paths"_s, u"--program-folder"_s, nowhere, u"--registry"_s,
               m_folder.Root() + u"/registry.ini"_s},
              test::kCliChannels);
    ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_TRUE(out.startsWith(u"program-folder\t"_s + nowhere + u'\n')) << out.toStdString();
    EXPECT_TRUE(out.contains(u"\nprogram-folder-source\tcommand-line\n"_s));
    EXPECT_FALSE(out.contains(u"m_"_s));
    EXPECT_FALSE(QFileInfo::exists(m_folder.Root() + u"/not"_s));
}

TEST_F(CommandLineTest, AnInterruptKeepsThePartialFileAndExitsWith130)
{
    if (!test::kCanInterrupt)
        GTEST_SKIP() << test::kNoInterrupt;
    m_packages.SetMisbehaviour({{"/packages/kb1002-x64.msu", "size=3000000&throttle=100000"}});
    QByteArray sizes = test::ReadBytes(SizeCachePath(m_folder.settings));
    sizes.replace("WIN10X6422H2=3000", "WIN10X6422H2=3000000");
    test::WriteBytes(SizeCachePath(m_folder.settings), sizes);
    const QString id = IdOf(Listed(), u"kb1002-x64.msu"_s);
    QProcess cli;
    cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
              QStringList{u"download"_s, u"windows"_s, u"--id"_s, id} + Settings(),
              test::kCliChannels);
    ASSERT_TRUE(cli.waitForStarted());
    ASSERT_TRUE(test::WaitFor([&] {
        const QStringList parts = test::FilesUnder(Tree()).filter(u".part"_s);
        return !parts.isEmpty() && QFileInfo(Tree() + u'/' + parts.front()).size() > 0;
    }));
    ASSERT_TRUE(test::Interrupt(cli.processId()));
    ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.endsWith(u"patchwell-cli: download: interrupted, partial files kept for "
                             u"resuming\n"_s))
        << err.toStdString();
    const QStringList files = test::FilesUnder(Tree());
    EXPECT_EQ(files.filter(u".part"_s).size(), 1) << files.join(u' ').toStdString();
    EXPECT_TRUE(files.filter(u"kb1002-x64.msu"_s).isEmpty()) << "nothing under the package's name";
    EXPECT_TRUE(test::FilesUnder(m_folder.settings.plainFolder).isEmpty());
}

TEST_F(CommandLineTest, ARunThatCannotFitStopsBeforeTheFirstByte)
{
    // The size list says the package is a petabyte.
    QByteArray sizes = test::ReadBytes(SizeCachePath(m_folder.settings));
    sizes.replace("WIN10X6422H2=3000", "WIN10X6422H2=1000000000000000");
    test::WriteBytes(SizeCachePath(m_folder.settings), sizes);
    const QString id = IdOf(Listed(), u"kb1002-x64.msu"_s);
    ASSERT_FALSE(id.isEmpty());

    const CliRun run = Run({u"download"_s, u"windows"_s, u"--id"_s, id});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(u"to download, but "_s)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u"--no-space-check"_s));
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1002-x64.msu"), 0);
    EXPECT_TRUE(test::FilesUnder(Tree()).isEmpty())
        << test::FilesUnder(Tree()).join(u' ').toStdString();
    const CliRun plan = Run({u"download"_s, u"windows"_s, u"--id"_s, id, u"--dry-run"_s});
    EXPECT_EQ(plan.status, 1);

    // Told to try anyway, it asks for the package, whose server says it is far shorter: a
    // length that disagrees with the known size fails, naming both, and nothing is kept.
    const CliRun anyway = Run({u"download"_s, u"windows"_s, u"--id"_s, id, u"--no-space-check"_s});
    EXPECT_EQ(anyway.status, 1) << anyway.err.toStdString();
    EXPECT_TRUE(anyway.err.contains(u"the server's length, 3000 bytes, disagrees with the "
                                    u"package's size, 1000000000000000 bytes"_s))
        << anyway.err.toStdString();
    EXPECT_EQ(m_packages.RequestCount("/packages/kb1002-x64.msu"), 1);
    EXPECT_TRUE(test::FilesUnder(Tree()).filter(u"kb1002-x64.msu"_s).isEmpty());
}

TEST_F(CommandLineTest, AFetchThatFailsTlsForEveryFileSaysSoOnce)
{
    // The sample server's certificate, checked against the system's authorities only.
    test::CatalogueFolder empty;
    QProcess cli;
    cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
              {u"fetch"_s, u"--program-folder"_s, empty.settings.programFolder, u"--server"_s,
               TestServer::Instance().Authority(), u"--registry"_s,
               empty.Root() + u"/registry.ini"_s},
              test::kCliChannels);
    ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
    EXPECT_EQ(cli.exitCode(), 1);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(u"patchwell-cli: fetch: all 7 files failed: "_s))
        << err.toStdString();
    EXPECT_TRUE(err.endsWith(u"(is the server's certificate signed by a CA in --ca-file?)\n"_s))
        << err.toStdString();
}

// A fetch that succeeds says so in one line naming the server and the folder, unless
// quiet; the databases are then in the folder.
TEST_F(CommandLineTest, AFetchThatSucceedsSaysWhatItFilled)
{
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "plain");
        test::CatalogueFolder empty;
        const QString folder = empty.settings.programFolder;
        QStringList arguments = {u"fetch"_s,
                                 u"--program-folder"_s,
                                 folder,
                                 u"--server"_s,
                                 TestServer::Instance().Authority(),
                                 u"--ca-file"_s,
                                 TestServer::Instance().CaFile(),
                                 u"--registry"_s,
                                 empty.Root() + u"/registry.ini"_s};
        if (quiet)
            arguments << u"--quiet"_s;
        QProcess cli;
        cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"), arguments,
                  test::kCliChannels);
        ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
        EXPECT_EQ(cli.exitCode(), 0);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        EXPECT_EQ(err, quiet
                           ? QString()
                           : u"patchwell-cli: fetch: fetched 7 files from "_s +
                                 TestServer::Instance().Authority() + u" into "_s + folder + u'\n');
        EXPECT_TRUE(QFileInfo(folder + u"/PatchSize.ini"_s).isFile());
        EXPECT_GT(QFileInfo(folder + u"/WIN10_1234.BIN"_s).size(), 0);
    }
}

TEST_F(CommandLineTest, SyncFetchesDownloadsWhatIsNewAndVerifies)
{
    // Against the sample console server, whose catalogue names its own packages.
    test::CatalogueFolder empty;
    const QStringList settings = SampleConsoleSettings(empty);
    const auto sync = [&] {
        QProcess cli;
        cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
                  QStringList{u"sync"_s, u"windows"_s, u"--search"_s, u"KB5032189"_s, u"--json"_s} +
                      settings,
                  test::kCliChannels);
        EXPECT_TRUE(cli.waitForFinished(kPatienceMs * 2));
        const QStringList lines =
            QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        return std::pair{cli.exitCode(), lines};
    };
    const auto [status, lines] = sync();
    EXPECT_EQ(status, 0) << lines.join(u'\n').toStdString();
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject summary = QJsonDocument::fromJson(lines.back().toUtf8()).object();
    EXPECT_EQ(summary[u"event"_s], u"syncEnded"_s);
    EXPECT_TRUE(summary[u"ok"_s].toBool());
    EXPECT_TRUE(summary[u"verify"_s].toObject()[u"whole"_s].toBool());
    // Each of the article's rows: two builds, each in two variants of Windows 10.
    const QString tree = empty.settings.programFolder + u"/RvWinUPD"_s;
    const QStringList packages = test::FilesUnder(tree).filter(u"kb5032189"_s);
    EXPECT_GE(packages.size(), 2);
    EXPECT_EQ(summary[u"downloaded"_s].toInt(), packages.size())
        << test::FilesUnder(tree).join(u' ').toStdString();
    for (const QString& package : packages) {
        const std::string path =
            "/packages/windows/2023/11/" + QFileInfo(package).fileName().toStdString();
        EXPECT_EQ(test::ReadBytes(tree + u'/' + package),
                  TestServer::PackageBytes(path, QFileInfo(tree + u'/' + package).size()));
    }
    EXPECT_TRUE(test::FilesUnder(empty.settings.plainFolder).isEmpty());

    // Nothing is new the second time: nothing is fetched but the databases.
    const auto [again, secondLines] = sync();
    EXPECT_EQ(again, 0);
    const QJsonObject second = QJsonDocument::fromJson(secondLines.back().toUtf8()).object();
    EXPECT_EQ(second[u"downloaded"_s].toInt(), 0);
    EXPECT_TRUE(second[u"ok"_s].toBool());
}

// A package put in place by a run killed before it was recorded: the next sync records it,
// without fetching it again, and the tree verifies whole.
TEST_F(CommandLineTest, ASyncRecordsAPackageInPlaceThatNoRunRecorded)
{
    test::CatalogueFolder empty;
    const QStringList settings = SampleConsoleSettings(empty);
    const auto run = [&](const QStringList& arguments) {
        QProcess cli;
        cli.start(QStringLiteral(PATCHWELL_BINARY_DIR "/src/cli/patchwell-cli"),
                  arguments + settings, test::kCliChannels);
        EXPECT_TRUE(cli.waitForFinished(kPatienceMs * 2));
        return std::pair{cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput())};
    };
    const QStringList sync = {u"sync"_s, u"windows"_s, u"--search"_s, u"KB5032189"_s, u"--json"_s};
    ASSERT_EQ(run(sync).first, 0);
    const QString tree = empty.settings.programFolder + u"/RvWinUPD"_s;
    const QString package = test::FilesUnder(tree).filter(u"kb5032189"_s).value(0);
    ASSERT_FALSE(package.isEmpty());
    // The run's record of it is gone, as if the run had been killed after the rename.
    for (const QString& name : {u"MANIFEST.jsonl"_s, u"MANIFEST.journal"_s, u"SHA256SUMS"_s}) {
        QByteArray kept;
        for (const QByteArray& line : test::ReadBytes(tree + u'/' + name).split('\n')) {
            if (!line.isEmpty() && !line.contains(package.toUtf8()))
                kept += line + '\n';
        }
        if (QFileInfo::exists(tree + u'/' + name))
            test::WriteBytes(tree + u'/' + name, kept);
    }
    const auto [unrecorded, verifyText] = run({u"verify"_s});
    EXPECT_EQ(unrecorded, 1);
    EXPECT_TRUE(verifyText.contains(u"not-in-manifest\t"_s + package)) << verifyText.toStdString();

    const auto [status, out] = run(sync);
    EXPECT_EQ(status, 0) << out.toStdString();
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject summary = QJsonDocument::fromJson(lines.back().toUtf8()).object();
    EXPECT_EQ(summary[u"downloaded"_s].toInt(), 0);
    EXPECT_TRUE(summary[u"verify"_s].toObject()[u"whole"_s].toBool());
    const QByteArray sha256 =
        QCryptographicHash::hash(test::ReadBytes(tree + u'/' + package), QCryptographicHash::Sha256)
            .toHex();
    const QByteArray records = test::ReadBytes(tree + u"/MANIFEST.jsonl"_s) + '\n' +
                               test::ReadBytes(tree + u"/MANIFEST.journal"_s);
    const QList<QByteArray> recordLines = records.split('\n');
    EXPECT_TRUE(std::any_of(recordLines.cbegin(), recordLines.cend(), [&](const QByteArray& line) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        return entry[u"path"_s].toString() == package &&
               entry[u"sha256"_s].toString().toUtf8() == sha256;
    })) << records.toStdString();
}

} // namespace
} // namespace patchwell
