// The tree kept over months, as a script keeps it: patchwell-cli processes against a
// console server whose catalogue changes from month to month.
#include "CatalogueFixture.h"
#include "CliProcess.h"
#include "ConsoleServer.h"
#include "QtPrinters.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kPatienceMs = 120000;
constexpr int kPackagesAMonth = 6;
constexpr int kReplacedAMonth = 2; // a third
constexpr int kPackageSize = 3000;

struct CliRun
{
    int status = -1;
    QString out;
    QString err;
};

QString FileOf(int package)
{
    return u"kb%1-x64.msu"_s.arg(6000 + package);
}

class TreeOverTimeTest : public ::testing::Test
{
protected:
    // The packages of a month: six in a row, two new ones every month.
    static std::vector<int> PackagesOf(int month)
    {
        std::vector<int> packages;
        for (int i = 0; i < kPackagesAMonth; ++i)
            packages.push_back(month * kReplacedAMonth + i);
        return packages;
    }

    // Serves this catalogue from a console server started anew (its port changes): the
    // packages as Windows 10 x64 patches of each version, one URL for all versions.
    void Serve(const std::vector<int>& packages, const QStringList& versions = {u"22H2"_s})
    {
        QString rows;
        int serial = 0;
        for (const QString& version : versions) {
            rows += u'[' + version + u"]\n"_s;
            for (int package : packages) {
                rows += u"%1=KB%2,Critical,MS-%1,Update KB%2\n"_s.arg(++serial).arg(6000 + package);
            }
        }
        QString urls = u"; package addresses\n"_s;
        for (int package : packages) {
            urls += u"[KB%1]\n"_s.arg(6000 + package);
            for (const QString& version : versions)
                urls +=
                    u"WIN10X64%1=https://{server}/packages/%2\n"_s.arg(version, FileOf(package));
        }
        const QString folder = m_catalogue.path();
        test::WriteBytes(folder + u"/WIN10_5678.ini"_s, rows.toUtf8());
        test::WriteBytes(folder + u"/WIN10_1234.ini"_s, urls.toUtf8());
        test::WriteBytes(folder + u"/5678.ini"_s, "[OsVersions]\ncount=0\n");
        test::WriteBytes(folder + u"/1234.ini"_s, "; no OS-versions patches\n");
        for (const char* name : {"MSTP_5678.ini", "MSTP_1234.ini"})
            QFile::copy(QStringLiteral(PATCHWELL_SOURCE_DIR "/tools/console-server/catalogue/") +
                            QLatin1StringView(name),
                        folder + u'/' + QLatin1StringView(name));
        m_server.reset();
        ConsoleServerOptions options = TestServer::Instance().HttpsOptions();
        options.catalogueFolder = folder.toStdString();
        options.misbehaviour = {{"/packages/", "size=" + std::to_string(kPackageSize)}};
        m_server = std::make_unique<ConsoleServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    QStringList Settings() const
    {
        return {u"--program-folder"_s,
                m_folder.settings.programFolder,
                u"--plain-folder"_s,
                m_folder.settings.plainFolder,
                u"--server"_s,
                m_server ? QString::fromStdString(m_server->Authority()) : u"127.0.0.1:9"_s,
                u"--ca-file"_s,
                TestServer::Instance().CaFile(),
                u"--registry"_s,
                m_folder.Root() + u"/registry.ini"_s};
    }

    CliRun Run(const QStringList& arguments, const QByteArray& input = {}) const
    {
        QProcess cli;
        cli.start(test::CliBinary(), arguments + Settings(), test::kCliChannels);
        cli.write(input);
        cli.closeWriteChannel();
        if (!cli.waitForFinished(kPatienceMs))
            return {};
        return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
                QString::fromUtf8(cli.readAllStandardOutput()),
                QString::fromUtf8(cli.readAllStandardError())};
    }

    QString Program() const { return m_folder.settings.programFolder; }
    QString Tree() const { return Program() + u"/RvWinUPD"_s; }
    QString Trash() const { return Program() + u"/trash"_s; }

    // The package files under a folder, by file name, the manifest's files left out.
    static QStringList PackageNames(const QString& root)
    {
        QStringList names;
        for (const QString& file : test::FilesUnder(root)) {
            if (file.endsWith(u".msu"_s))
                names.append(QFileInfo(file).fileName());
        }
        names.sort();
        return names;
    }
    static QStringList NamesOf(const std::vector<int>& packages)
    {
        QStringList names;
        for (int package : packages)
            names.append(FileOf(package));
        names.sort();
        return names;
    }

    // Every package under root holds the server's bytes for it.
    static void ExpectServerBytes(const QString& root)
    {
        for (const QString& file : test::FilesUnder(root)) {
            if (!file.endsWith(u".msu"_s))
                continue;
            const std::string path = "/packages/" + QFileInfo(file).fileName().toStdString();
            EXPECT_EQ(test::ReadBytes(root + u'/' + file),
                      TestServer::PackageBytes(path, kPackageSize))
                << file.toStdString();
        }
    }

    // The file names SHA256SUMS names, sorted.
    QStringList ChecksumNames() const
    {
        QStringList names;
        for (const QByteArray& line : test::ReadBytes(Tree() + u"/SHA256SUMS"_s).split('\n')) {
            if (!line.isEmpty())
                names.append(QFileInfo(QString::fromUtf8(line.mid(66))).fileName());
        }
        names.sort();
        return names;
    }

    // SHA256SUMS holds for every file it names, as sha256sum -c finds; where that Linux
    // program cannot run, each sum is checked here.
    void ExpectSumsHold() const
    {
#ifdef _WIN32
        const QList<QByteArray> lines = test::ReadBytes(Tree() + u"/SHA256SUMS"_s).split('\n');
        EXPECT_GT(lines.size(), 1);
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            const QString file = QString::fromUtf8(line.mid(66));
            EXPECT_EQ(QCryptographicHash::hash(test::ReadBytes(Tree() + u'/' + file),
                                               QCryptographicHash::Sha256)
                          .toHex(),
                      line.left(64))
                << line.toStdString();
        }
#else
        EXPECT_EQ(
            test::RunProgram({"sha256sum", "--quiet", "-c", "SHA256SUMS"}, Tree().toStdString()),
            0);
#endif
    }

    // The lines of `history --json`.
    QJsonArray History() const
    {
        const CliRun run = Run({u"history"_s, u"--json"_s});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return QJsonDocument::fromJson(run.out.toUtf8()).array();
    }
    static QString PathOf(int package)
    {
        return u"KB%1/WIN10X6422H2/"_s.arg(6000 + package) + FileOf(package);
    }
    static QStringList Texts(const QJsonValue& list)
    {
        QStringList texts;
        for (const QJsonValue& value : list.toArray())
            texts.append(value.toString());
        texts.sort();
        return texts;
    }

    QTemporaryDir m_catalogue;
    test::CatalogueFolder m_folder;
    std::unique_ptr<ConsoleServer> m_server;
};

// Twelve monthly catalogues, each replacing a third of the packages, and `sync --prune`
// with a signing key each month: the tree holds exactly the month's packages, the trash
// all the others, and the offline side's standard tools accept the signed sums.
TEST_F(TreeOverTimeTest, AYearOfMonthlySyncsKeepsExactlyTheMonthsPackages)
{
    constexpr int kMonths = 12;
    const QString key = m_folder.Root() + u"/signing.pem"_s;
    const QString publicKey = m_folder.Root() + u"/public.pem"_s;
#ifdef _WIN32
    // The Windows build signs nothing: a signing key is refused before any work, and the
    // year runs unsigned.
    test::WriteBytes(key, "-----BEGIN PRIVATE KEY-----\n");
    Serve(PackagesOf(0));
    const CliRun refused = Run({u"sync"_s, u"windows"_s, u"--signing-key"_s, key});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains(u"Ed25519 signatures are not in the Windows build"_s))
        << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Tree()));
    const QStringList signing;
#else
    ASSERT_EQ(test::RunProgram(
                  {"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.toStdString()}),
              0);
    ASSERT_EQ(test::RunProgram({"openssl", "pkey", "-in", key.toStdString(), "-pubout", "-out",
                                publicKey.toStdString()}),
              0);
    const QStringList signing = {u"--signing-key"_s, key};
#endif
    std::vector<int> everSeen;
    for (int month = 0; month < kMonths; ++month) {
        SCOPED_TRACE("month " + std::to_string(month));
        const std::vector<int> packages = PackagesOf(month);
        Serve(packages);
        const CliRun sync = Run(QStringList{u"sync"_s, u"windows"_s, u"--prune"_s, u"--max-share"_s,
                                            u"40"_s, u"--json"_s} +
                                signing);
        ASSERT_EQ(sync.status, 0) << sync.err.toStdString() << sync.out.toStdString();
        const QJsonObject summary =
            QJsonDocument::fromJson(sync.out.split(u'\n', Qt::SkipEmptyParts).back().toUtf8())
                .object();
        EXPECT_EQ(summary[u"pruned"_s].toInt(), month == 0 ? 0 : kReplacedAMonth);
        // The totals of the month's sync.
        EXPECT_EQ(summary[u"downloaded"_s].toInt(), month == 0 ? kPackagesAMonth : kReplacedAMonth);
        EXPECT_EQ(summary[u"present"_s].toInt(),
                  month == 0 ? 0 : kPackagesAMonth - kReplacedAMonth);
        EXPECT_EQ(summary[u"repaired"_s].toInt(), 0);
        EXPECT_EQ(summary[u"failed"_s].toInt(), 0);
        EXPECT_TRUE(summary[u"verify"_s].toObject()[u"whole"_s].toBool());

        EXPECT_EQ(PackageNames(Tree()), NamesOf(packages));
        EXPECT_EQ(ChecksumNames(), NamesOf(packages));
        ExpectServerBytes(Tree());
        for (int package : packages) {
            if (std::find(everSeen.begin(), everSeen.end(), package) == everSeen.end())
                everSeen.push_back(package);
        }
        std::vector<int> gone;
        for (int package : everSeen) {
            if (std::find(packages.begin(), packages.end(), package) == packages.end())
                gone.push_back(package);
        }
        EXPECT_EQ(PackageNames(Trash()), NamesOf(gone));
        ExpectServerBytes(Trash());
        ExpectSumsHold();
        if (signing.isEmpty()) {
            EXPECT_EQ(Run({u"verify"_s}).status, 0);
            continue;
        }
        const CliRun verify = Run({u"verify"_s, u"--signature"_s, publicKey});
        EXPECT_EQ(verify.status, 0) << verify.out.toStdString() << verify.err.toStdString();
        EXPECT_TRUE(verify.out.contains(u"signature: SHA256SUMS.sig is good"_s));
        EXPECT_EQ(test::RunProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                                    publicKey.toStdString(), "-rawin", "-in", "SHA256SUMS",
                                    "-sigfile", "SHA256SUMS.sig"},
                                   Tree().toStdString()),
                  0);
    }
    // The history has a line for each sync and verify, with what each sync added and
    // pruned.
    const QJsonArray history = History();
    QList<QJsonObject> syncs;
    int verifies = 0;
    for (const QJsonValue& line : history) {
        const QString command = line.toObject()[u"command"_s].toString();
        if (command == u"sync"_s)
            syncs.append(line.toObject());
        verifies += command == u"verify"_s ? 1 : 0;
    }
    EXPECT_EQ(verifies, kMonths);
    ASSERT_EQ(syncs.size(), kMonths);
    for (int month = 0; month < kMonths; ++month) {
        SCOPED_TRACE("history of month " + std::to_string(month));
        const QJsonObject& line = syncs[month];
        QStringList added;
        QStringList pruned;
        for (int package : PackagesOf(month)) {
            if (month == 0 || package >= PackagesOf(month - 1).back() + 1)
                added.append(PathOf(package));
        }
        if (month > 0) {
            for (int package : PackagesOf(month - 1)) {
                if (package < PackagesOf(month).front())
                    pruned.append(PathOf(package));
            }
        }
        added.sort();
        EXPECT_EQ(Texts(line[u"added"_s]), added);
        EXPECT_EQ(Texts(line[u"pruned"_s]), pruned);
        EXPECT_TRUE(line[u"ok"_s].toBool());
        EXPECT_EQ(line[u"bytes"_s].toInteger(), added.size() * kPackageSize);
        EXPECT_EQ(Texts(line[u"catalogues"_s]), QStringList{u"windows"_s});
        EXPECT_LE(line[u"start"_s].toString(), line[u"end"_s].toString());
    }

    if (signing.isEmpty())
        return;
    // Sums changed by anyone without the key no longer verify.
    QByteArray sums = test::ReadBytes(Tree() + u"/SHA256SUMS"_s);
    sums[0] = sums[0] == '0' ? '1' : '0';
    test::WriteBytes(Tree() + u"/SHA256SUMS"_s, sums);
    const CliRun tampered = Run({u"verify"_s, u"--signature"_s, publicKey, u"--json"_s});
    EXPECT_EQ(tampered.status, 1);
    const QJsonObject signature =
        QJsonDocument::fromJson(tampered.out.toUtf8()).object()[u"signature"_s].toObject();
    EXPECT_FALSE(signature[u"good"_s].toBool(true)) << tampered.out.toStdString();
    EXPECT_TRUE(tampered.err.contains(u"signature: the signature does not match the key"_s))
        << tampered.err.toStdString();
    const QJsonObject last = History().last().toObject();
    EXPECT_EQ(last[u"command"_s].toString(), u"verify"_s);
    EXPECT_FALSE(last[u"ok"_s].toBool(true));
    EXPECT_TRUE(QJsonDocument(last[u"failures"_s].toArray())
                    .toJson()
                    .contains("\"what\": \"SHA256SUMS.sig\""))
        << QJsonDocument(last).toJson().toStdString();
    // Each month's pruning went to a folder of its own, the tree's paths kept.
    const QStringList trashed = test::FilesUnder(Trash());
    EXPECT_EQ(trashed.filter(u"/KB6000/WIN10X6422H2/kb6000-x64.msu"_s).size(), 1)
        << trashed.join(u' ').toStdString();
    EXPECT_EQ(QDir(Trash()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), kMonths - 1);
}

// One URL in the folders of two versions is two packages: each file is a row of the
// downloaded listing, counted as present, verified, and kept by a prune.
TEST_F(TreeOverTimeTest, OneUrlInTwoFoldersIsTwoPackagesEverywhere)
{
    Serve({0, 1}, {u"22H2"_s, u"21H2"_s});
    ASSERT_EQ(Run({u"fetch"_s}).status, 0);
    const CliRun download = Run({u"download"_s, u"windows"_s, u"--all"_s});
    ASSERT_EQ(download.status, 0) << download.err.toStdString();
    const QStringList files = {
        u"KB6000/WIN10X6421H2/kb6000-x64.msu"_s, u"KB6000/WIN10X6422H2/kb6000-x64.msu"_s,
        u"KB6001/WIN10X6421H2/kb6001-x64.msu"_s, u"KB6001/WIN10X6422H2/kb6001-x64.msu"_s};
    EXPECT_EQ(test::FilesUnder(Tree()).filter(u".msu"_s), files);

    const CliRun listed = Run({u"list"_s, u"downloaded"_s});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out.count(u'\n'), files.size()) << listed.out.toStdString();
    const CliRun again = Run({u"download"_s, u"windows"_s, u"--all"_s});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, u"nothing to download: 4 packages already in the tree\n"_s);
    const CliRun verify = Run({u"verify"_s});
    EXPECT_TRUE(verify.out.contains(u"4 good, 0 missing"_s)) << verify.out.toStdString();

    const CliRun prune = Run({u"prune"_s, u"windows"_s, u"--dry-run"_s});
    EXPECT_EQ(prune.status, 0) << prune.err.toStdString();
    EXPECT_EQ(prune.out, u"0 packages to prune, 0 B\n"_s);
    EXPECT_EQ(Run({u"prune"_s, u"windows"_s, u"--delete"_s}).status, 0);
    EXPECT_EQ(test::FilesUnder(Tree()).filter(u".msu"_s), files);
    ExpectServerBytes(Tree());
}

// What a prune would trust to a catalogue that failed, came back empty or lost more than
// the allowed share is refused: the tree, its manifest and the trash stay as they were.
TEST_F(TreeOverTimeTest, APruneThatCannotBeTrustedChangesNothing)
{
    Serve(PackagesOf(0));
    ASSERT_EQ(Run({u"sync"_s, u"windows"_s}).status, 0);
    const QStringList tree = test::FilesUnder(Tree());
    const QByteArray sums = test::ReadBytes(Tree() + u"/SHA256SUMS"_s);
    ASSERT_EQ(PackageNames(Tree()).size(), kPackagesAMonth);

    enum class Served { Month1, Nothing, NoServer };
    struct Case
    {
        const char* name;
        Served served;
        QStringList arguments; // after a fetch, when it starts with prune
        QString says;
    };
    const Case cases[] = {
        {"a third replaced, more than 25 %",
         Served::Month1,
         {u"prune"_s, u"windows"_s},
         u"would take 2 of the tree's 6 packages (33.3 %, 5.9 kB), more than the 25 % "_s
         u"--max-share allows: nothing is pruned (--force to prune them anyway)"_s},
        {"more than a share given",
         Served::Month1,
         {u"prune"_s, u"--max-share"_s, u"30%"_s, u"--dry-run"_s},
         u"more than the 30 % --max-share allows"_s},
        {"the catalogue lists nothing",
         Served::Nothing,
         {u"sync"_s, u"windows"_s, u"--prune"_s},
         u"the windows catalogue lists nothing: nothing is pruned"_s},
        {"the console cannot be reached",
         Served::NoServer,
         {u"sync"_s, u"windows"_s, u"--prune"_s},
         u"the sync did not succeed: nothing is pruned"_s},
        {"a dry run",
         Served::Month1,
         {u"prune"_s, u"--dry-run"_s, u"--force"_s},
         u"would-prune\tKB6000/WIN10X6422H2/kb6000-x64.msu\n"_s
         u"would-prune\tKB6001/WIN10X6422H2/kb6001-x64.msu\n"_s
         u"2 packages to prune, 5.9 kB\n"_s},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.served == Served::NoServer)
            m_server.reset();
        else
            Serve(test.served == Served::Month1 ? PackagesOf(1) : std::vector<int>{});
        if (test.arguments.front() == u"prune"_s) {
            ASSERT_EQ(Run({u"fetch"_s}).status, 0);
        }
        const CliRun run = Run(test.arguments);
        EXPECT_EQ(run.status, test.arguments.contains(u"--force"_s) ? 0 : 1);
        EXPECT_TRUE((run.err + run.out).contains(test.says))
            << run.err.toStdString() << run.out.toStdString();
        EXPECT_EQ(test::FilesUnder(Tree()), tree);
        EXPECT_EQ(test::ReadBytes(Tree() + u"/SHA256SUMS"_s), sums);
        EXPECT_FALSE(QFileInfo::exists(Trash()));
    }

    // Forced, the two go; deleted, the trash gets nothing.
    Serve(PackagesOf(1));
    const CliRun forced = Run({u"prune"_s, u"windows"_s, u"--force"_s, u"--delete"_s, u"--json"_s});
    EXPECT_EQ(forced.status, 0) << forced.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(forced.out.toUtf8()).object();
    EXPECT_EQ(report[u"packages"_s].toInt(), kReplacedAMonth);
    EXPECT_EQ(report[u"bytes"_s].toInteger(), kReplacedAMonth * kPackageSize);
    EXPECT_EQ(PackageNames(Tree()), NamesOf({2, 3, 4, 5}));
    EXPECT_EQ(ChecksumNames(), NamesOf({2, 3, 4, 5}));
    EXPECT_FALSE(QFileInfo::exists(Trash()));
    EXPECT_FALSE(QFileInfo::exists(Tree() + u"/KB6000"_s)) << "no empty folder left";
    EXPECT_EQ(Run({u"verify"_s}).status, 0);

    // A refused prune is in the history with its reason.
    bool refusalSeen = false;
    for (const QJsonValue& line : History()) {
        const QJsonObject object = line.toObject();
        if (object[u"command"_s].toString() == u"prune"_s && !object[u"ok"_s].toBool(true))
            refusalSeen =
                refusalSeen ||
                object[u"failures"_s].toArray().first()[u"reason"_s].toString().startsWith(
                    u"refused"_s);
    }
    EXPECT_TRUE(refusalSeen);

    // A damaged package is fetched again by the next sync, which says it repaired it.
    QByteArray damaged = test::ReadBytes(Tree() + u'/' + PathOf(2));
    damaged[10] = static_cast<char>(damaged[10] ^ 0x5a);
    test::WriteBytes(Tree() + u'/' + PathOf(2), damaged);
    const CliRun repairing = Run({u"sync"_s, u"windows"_s});
    ASSERT_EQ(repairing.status, 0) << repairing.err.toStdString();
    EXPECT_TRUE(repairing.err.contains(
        u"\nsync done: downloaded 2, present 3, repaired 1, pruned 0, failed 0, 8.8 kB; verify: "_s))
        << repairing.err.toStdString();
    ExpectServerBytes(Tree());
    EXPECT_EQ(PackageNames(Tree()), NamesOf(PackagesOf(1)));
    const QJsonObject repair = History().last().toObject();
    EXPECT_EQ(Texts(repair[u"repaired"_s]), QStringList{PathOf(2)});
    EXPECT_EQ(Texts(repair[u"added"_s]), (QStringList{PathOf(6), PathOf(7)}));
    const CliRun text = Run({u"history"_s, u"--last"_s, u"1"_s});
    EXPECT_TRUE(text.out.contains(u"\tsync\tok\t3 downloaded, 0 present, 0 failed, 1 repaired, "_s
                                  u"0 pruned, 8.8 kB\n"_s))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(u"\trepaired\t"_s + PathOf(2) + u'\n'));
    EXPECT_EQ(text.out.count(u'\n'), 4) << text.out.toStdString();
}

// The offline side's answer fed back: the KB articles of a scan's report select their
// rows; an article no catalogue lists is named, and fails the run.
TEST_F(TreeOverTimeTest, TheArticlesAScanNeedsAreFetchedAndTheUnknownOnesNamed)
{
    Serve(PackagesOf(0));
    ASSERT_EQ(Run({u"fetch"_s}).status, 0);
    const QByteArray report = "Scan of HOST-7: missing KB6001, kb6003\n"
                              "  windows10.0-kb6004-x64.msu (needed)\n"
                              "  KB9999999 not applicable; ABCKB6005 is no article\n";
    const CliRun download = Run({u"download"_s, u"windows"_s, u"--kb-from"_s, u"-"_s}, report);
    EXPECT_EQ(download.status, 1);
    EXPECT_TRUE(download.err.contains(u"patchwell-cli: download: no catalogue lists KB9999999\n"_s))
        << download.err.toStdString();
    EXPECT_EQ(PackageNames(Tree()), NamesOf({1, 3, 4}));
    ExpectServerBytes(Tree());
    const QJsonObject line = History().last().toObject();
    EXPECT_EQ(Texts(line[u"added"_s]), (QStringList{PathOf(1), PathOf(3), PathOf(4)}));
    EXPECT_EQ(line[u"failures"_s].toArray().first()[u"what"_s].toString(), u"KB9999999"_s);

    // sync takes them as well, and names none when every article is listed.
    Serve(PackagesOf(1));
    const QString file = m_folder.Root() + u"/needed.txt"_s;
    test::WriteBytes(file, "KB6006\n");
    const CliRun sync = Run({u"sync"_s, u"windows"_s, u"--kb-from"_s, file});
    EXPECT_EQ(sync.status, 0) << sync.err.toStdString();
    EXPECT_EQ(PackageNames(Tree()), NamesOf({1, 3, 4, 6}));
    ExpectServerBytes(Tree());

    const CliRun none = Run({u"download"_s, u"windows"_s, u"--kb-from"_s, u"-"_s}, "KB only\n");
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.contains(u"names no KB article"_s)) << none.err.toStdString();
}

// Under one rate limit, four transfers side by side still bring every package whole
// (how fast is the bench's business); a rate that is no rate is a usage error.
TEST_F(TreeOverTimeTest, ALimitedRunBringsEveryPackageWhole)
{
    Serve(PackagesOf(0));
    ASSERT_EQ(Run({u"fetch"_s}).status, 0);
    const CliRun limited = Run({u"download"_s, u"windows"_s, u"--all"_s, u"--limit-rate"_s,
                                u"64k"_s, u"--parallel-downloads"_s, u"4"_s});
    EXPECT_EQ(limited.status, 0) << limited.err.toStdString();
    EXPECT_EQ(PackageNames(Tree()), NamesOf(PackagesOf(0)));
    ExpectServerBytes(Tree());
    EXPECT_EQ(History().last().toObject()[u"bytes"_s].toInteger(), kPackagesAMonth * kPackageSize);

    for (const QString& rate : {u"fast"_s, u"-1M"_s, u"2MB"_s}) {
        const CliRun wrong =
            Run({u"download"_s, u"windows"_s, u"--all"_s, u"--limit-rate"_s, rate});
        EXPECT_EQ(wrong.status, 2) << rate.toStdString();
        EXPECT_TRUE(wrong.err.contains(u"the rate must be bytes a second, with k, M or G"_s))
            << wrong.err.toStdString();
    }
}

} // namespace
} // namespace patchwell
