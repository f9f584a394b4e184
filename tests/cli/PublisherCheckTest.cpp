/*
 * Exercises the publisher signature check from two sides: by calling DownloadFile in this process,
 * and by running the patchwell-cli binary and reading its exit status and output. The fixture
 * class owns a temporary folder that holds the package tree, and its Download helper serves one
 * signed, unsigned or damaged fixture over a local scripted server under a chosen policy. Tests
 * then compare the outcome, the bytes on disk and the manifest entry with tables of expected
 * results. The verify tests first fill a tree with an empty policy, so that bad packages are in it
 * when the CLI looks. The last test puts the sample console's own signed packages through a full
 * sync.
 */
#include "CliProcess.h"
#include "ConsoleServer.h"
#include "RecordingObserver.h"
#include "ScriptedServer.h"
#include "SignedFixtures.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "model/Manifest.h"
#include "platform/Authenticode.h"
#include "transfer/DownloadFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Upper bound in milliseconds for one CLI run, 60 seconds. A process that hangs makes
// waitForFinished return false, so the test fails instead of blocking the suite.
constexpr int kPatienceMs = 60000;
// The first component is the tree's own folder name, and "RvWinUPD/" is 9 characters long. The
// tests rely on that: kPackages.mid(9) gives "Windows 10/x64", the form in which the manifest
// names a folder. Renaming the first component means changing each mid(9) as well.
const QString kPackages = u"RvWinUPD/Windows 10/x64"_s;

// Builds a complete HTTP response around the body. Content-Length counts the raw bytes, and the
// std::string conversion keeps embedded zero bytes, so binary packages arrive whole. The ETag is
// derived from the body, so the same bytes get the same validator within one run.
std::string Answer(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nETag: \"" +
           std::to_string(qHash(body)) + "\"\r\nConnection: close\r\n\r\n" + body.toStdString();
}

// A file that cannot be opened reads as empty, the same as an empty one. Comparing the result with
// a fixture's bytes therefore also fails when the file is missing.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks for an exact match of the path relative to the tree. A manifest that cannot be read counts
// as one without entries, so callers get nullopt in both cases. value_or returns the vector by
// value, which keeps it alive for the whole loop.
std::optional<ManifestEntry> EntryFor(const QString& tree, const QString& path)
{
    for (const ManifestEntry& entry : ReadManifest(tree).value_or(std::vector<ManifestEntry>{})) {
        if (entry.path == path)
            return entry;
    }
    return std::nullopt;
}

// googletest builds a new instance for each test, so no test sees another's tree, manifest or
// quarantine. The tree lies directly under m_dir, which is why m_dir.path() can be handed to the
// CLI as its program folder.
class PublisherCheckTest : public ::testing::Test
{
protected:
    // Downloads fixture `source` as `name` into the package folder of the tree.
    DownloadOutcome Download(const QString& source, const QString& name, PublisherPolicy policy)
    {
        // The script holds a single response, and the server lives for this one call.
        test::ScriptedServer server({Answer(m_fixtures.Bytes(source))});
        TransferOptions options;
        options.publisher = std::move(policy);
        DownloadContext context(m_observer, options);
        // The tree and the target must agree: a target of Tree()/Windows 10/x64/kb1.msu is
        // recorded as "Windows 10/x64/kb1.msu", the path the tests look up.
        context.packageTree = Tree();
        const std::string url = server.Url("/" + name.toStdString());
        const DownloadOutcome outcome =
            DownloadFile(context, QString::fromStdString(url), Folder() + u'/' + name, 0);
        // Runs after refused downloads too, and before callers read the manifest through EntryFor.
        // A true result is reported as a test failure, yet the outcome is still returned.
        EXPECT_FALSE(CompactManifest(Tree()));
        return outcome;
    }

    // The policy under which the first tests download. The second allowed name has U+017F, the
    // long s, where the first has a plain s. They are different strings, and unicode.cab is signed
    // under the second one.
    PublisherPolicy Checking(bool requireSignature = false) const
    {
        return {m_fixtures.Roots(),
                {u"Contoso Ltd"_s, u"Conto\u017Fo Ltd"_s},
                requireSignature,
                Quarantine()};
    }

    // Lies under m_dir/program, beside the tree and not inside it, so bytes kept here can never be
    // taken for a package of the tree.
    QString Quarantine() const { return m_dir.filePath(u"program/Quarantine"_s); }

    QString Tree() const { return m_dir.filePath(u"RvWinUPD"_s); }
    QString Folder() const { return m_dir.filePath(kPackages); }
    QStringList FolderEntries() const
    {
        // The Hidden and System filters are needed to see names that begin with a dot, such as the
        // ".pw" leftovers the first test looks for; AllEntries alone leaves them out.
        return QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot);
    }

    test::SignedFixtures m_fixtures;
    QTemporaryDir m_dir;
    test::RecordingObserver m_observer;
};

// All rows go through the same tree and quarantine one after another. Each has its own file name,
// so a manifest lookup or a file left behind can only belong to the row being checked.
TEST_F(PublisherCheckTest, OnlyPackagesThatPassEnterTheTreeAndAGoodCopyStays)
{
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    // Needed for the good copies written by the test itself, since QFile does not create missing
    // parent folders.
    ASSERT_TRUE(QDir().mkpath(Folder()));
    // An empty reason selects the branch for accepted packages. Otherwise reason is matched as a
    // prefix of the reported text, which goes on with a fingerprint or the place where the bytes
    // were kept; that is why the untrusted row stops after "SHA-256 ".
    struct Case
    {
        // Picks the bytes that are served, while name is what they are saved as. The two are
        // separate so that content and extension can disagree, as with good.exe saved as
        // kb17.msix.
        QString source;
        QString name;
        bool goodCopyInPlace; // a good copy under the name before the download
        // Turns a format that carries no signature from a pass into a refusal: readme.txt enters
        // as notes.txt without it and is refused as strict.txt with it.
        bool requireSignature;
        QString reason;    // empty: the package enters the tree
        QString signature; // its manifest's word when it enters
        // Empty for an unsigned format, which also skips the issuer and signing time checks.
        QString signer;
    };
    const QString contoso = u"O=Contoso Ltd,CN=Contoso Code Signing"_s;
    // The same bytes can pass or fail by name: readme.txt is accepted as notes.txt, but refused as
    // kb9.msu, because that extension claims a format that can be signed. The reverse does not
    // hold, as good.ps1 saved as kb18.txt is still recognised and recorded as signed.
    const Case cases[] = {
        {u"good.cab"_s, u"kb1.msu"_s, false, false, {}, u"signed"_s, contoso},
        {u"expired-timestamped.cab"_s,
         u"kb2.CAB"_s,
         false,
         false,
         {},
         u"signed"_s,
         u"O=Contoso Ltd,CN=Contoso Code Signing 2020"_s},
        {u"readme.txt"_s, u"notes.txt"_s, false, false, {}, u"unsigned-format"_s, {}},
        {u"tampered.cab"_s, u"kb3.cab"_s, true, false, u"signature: digest mismatch"_s, {}, {}},
        {u"untrusted.cab"_s,
         u"kb4.exe"_s,
         false,
         false,
         u"signature: untrusted root: signer O=Contoso Ltd,CN=Contoso Code Signing, issued by "
         u"O=Somebody Else,CN=Other Root; the chain ends at O=Contoso Ltd,CN=Contoso Code "
         u"Signing (SHA-256 "_s,
         {},
         {}},
        {u"unsigned.cab"_s, u"kb5.msi"_s, true, false, u"signature: not signed (CAB)"_s, {}, {}},
        {u"disallowed.cab"_s,
         u"kb6.cab"_s,
         true,
         false,
         u"signature: signer O=Fabrikam Inc,CN=Fabrikam Code Signing not allowed"_s,
         {},
         {}},
        {u"notcodesigning.cab"_s,
         u"kb7.dll"_s,
         false,
         false,
         u"signature: signer's certificate is not for code signing"_s,
         {},
         {}},
        {u"expired.cab"_s,
         u"kb8.sys"_s,
         false,
         false,
         u"signature: signer's certificate expired and no valid timestamp"_s,
         {},
         {}},
        // A hostile server's page under a package's name.
        {u"readme.txt"_s,
         u"kb9.msu"_s,
         true,
         false,
         u"signature: not signed (the bytes are of no signed format, though the name says so)"_s,
         {},
         {}},
        {u"readme.txt"_s,
         u"strict.txt"_s,
         false,
         true,
         u"signature: not a signed format"_s,
         {},
         {}},
        // A common name that printed text would split into a second organisation.
        {u"evil.cab"_s,
         u"kb10.cab"_s,
         false,
         false,
         uR"(signature: signer O=Evil Inc,CN=Evil\\/O=Contoso Ltd not allowed)"_s,
         {},
         {}},
        // Any one good signature of an allowed signer passes, nested or not.
        {u"dual.cab"_s, u"kb11.cab"_s, false, false, {}, u"signed"_s, contoso},
        {u"dual-disallowed.cab"_s,
         u"kb12.cab"_s,
         false,
         false,
         u"signature: signer O=Fabrikam Inc,CN=Fabrikam Code Signing not allowed"_s,
         {},
         {}},
        {u"unicode.cab"_s,
         u"kb13.cab"_s,
         false,
         false,
         {},
         u"signed"_s,
         u"O=Conto\u017Fo Ltd,CN=Conto\u017Fo Code Signing"_s},
        // The bytes tell the format, whatever the name says.
        {u"unsigned.exe"_s, u"kb14.msp"_s, false, false, u"signature: not signed (PE)"_s, {}, {}},
        {u"unsigned.exe"_s, u"kb15.ps1"_s, false, false, u"signature: not signed (PE)"_s, {}, {}},
        {u"unsigned.exe"_s, u"kb16"_s, false, false, u"signature: not signed (PE)"_s, {}, {}},
        {u"good.exe"_s, u"kb17.msix"_s, false, false, {}, u"signed"_s, contoso},
        {u"good.ps1"_s, u"kb18.txt"_s, false, false, {}, u"signed"_s, contoso},
        {u"good.ps1xml"_s, u"kb19"_s, false, false, {}, u"signed"_s, contoso},
        // A script whose signature block was cut off is still a script.
        {u"unsigned.ps1"_s,
         u"kb20.ps1"_s,
         false,
         false,
         u"signature: not signed (PowerShell script)"_s,
         {},
         {}},
    };
    const QByteArray good = m_fixtures.Bytes(u"good.cab"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString target = Folder() + u'/' + c.name;
        // The copy is put there without a manifest entry, so a refused download must still leave
        // the manifest without one. The QFile closes at the end of this block, which flushes the
        // bytes before the download starts.
        if (c.goodCopyInPlace) {
            QFile copy(target);
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
            copy.write(good);
        }
        const DownloadOutcome outcome = Download(c.source, c.name, Checking(c.requireSignature));
        // For kb1.msu this looks up "Windows 10/x64/kb1.msu".
        const auto entry = EntryFor(Tree(), kPackages.mid(9) + u'/' + c.name);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(outcome.result, DownloadResult::Downloaded) << outcome.reason.toStdString();
            EXPECT_EQ(ReadFile(target), m_fixtures.Bytes(c.source));
            // Not an assertion: the rows after this one still report.
            EXPECT_TRUE(entry.has_value());
            // An empty optional must not be dereferenced below. Continuing also skips the search
            // for leftovers at the end of the loop for this row.
            if (!entry)
                continue;
            EXPECT_EQ(entry->signature, c.signature);
            EXPECT_EQ(entry->signer, c.signer);
            if (!c.signer.isEmpty()) {
                EXPECT_EQ(entry->signerIssuer, u"O=Patchwell Test,CN=Patchwell Test Root"_s);
                EXPECT_TRUE(QDateTime::fromString(entry->signingTime, Qt::ISODate).isValid())
                    << entry->signingTime.toStdString();
                // A time without a zone would also parse as an ISO date, so the trailing Z is
                // checked separately to demand UTC.
                EXPECT_TRUE(entry->signingTime.endsWith(u'Z'));
            }
        } else {
            EXPECT_EQ(outcome.result, DownloadResult::Failed);
            EXPECT_EQ(outcome.failure, FailureKind::Signature);
            EXPECT_TRUE(outcome.reason.startsWith(c.reason)) << outcome.reason.toStdString();
            EXPECT_FALSE(entry.has_value());
            // The refused bytes are kept for inspection, out of the tree, named in the reason.
            const QString kept = outcome.reason.section(u" (kept in "_s, 1).chopped(1);
            // The path is cut out of the reason: section takes what follows " (kept in " and
            // chopped drops the closing bracket, so "x (kept in /q/f)" yields "/q/f".
            EXPECT_TRUE(kept.startsWith(Quarantine() + u'/')) << outcome.reason.toStdString();
            EXPECT_EQ(ReadFile(kept), m_fixtures.Bytes(c.source));
            // A refusal must not cost the user a package that was already there: the old copy
            // keeps its exact bytes, and where there was none the name stays unused.
            if (c.goodCopyInPlace)
                EXPECT_EQ(ReadFile(target), good);
            else
                EXPECT_FALSE(QFileInfo::exists(target));
        }
        // Nothing but packages: no partial file or validators of a refused body.
        for (const QString& name : FolderEntries())
            EXPECT_FALSE(name.startsWith(u".pw"_s)) << name.toStdString();
    }
}

// A signed CAB's or PE image's digest is taken as it downloads: the verifier is given its
// signatures alone and never the package, unless the digest does not match.
TEST_F(PublisherCheckTest, ASignedPackageIsNotReadAgainAfterItsDownload)
{
    if (!StreamedDigestUsed())
        GTEST_SKIP() << "the system's own check reads the file itself";
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    ASSERT_TRUE(QDir().mkpath(Folder()));
    // The real program has to be found before PATH changes. Afterwards the search would find the
    // wrapper, which would then start itself without end.
    const QString verifier = QStandardPaths::findExecutable(u"osslsigncode"_s);
    ASSERT_FALSE(verifier.isEmpty());
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString log = bin.filePath(u"runs.log"_s);
    // The wrapper appends its arguments as one line to the log, then replaces itself with the real
    // verifier, so the caller sees the true output and exit status. %1 becomes the log's path and
    // %2 the verifier's.
    test::WriteBytes(
        bin.filePath(u"osslsigncode"_s),
        u"#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n"_s.arg(log, verifier).toUtf8());
    // Without the execute permission a search of PATH would pass over the wrapper and nothing
    // would be logged.
    ASSERT_TRUE(
        QFile::setPermissions(bin.filePath(u"osslsigncode"_s), QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // DownloadFile runs in this process, so changing this process's environment is enough. The
    // wrapper's folder goes first to win over the installed program.
    qputenv("PATH", QFile::encodeName(bin.path() + u':' + QString::fromLocal8Bit(path)));
    struct Case
    {
        QString source;
        DownloadResult result;
        bool packageRead; // the verifier was given the package, not its signatures alone
    };
    // Only the tampered rows expect the package itself to be read. untrusted.cab fails as well,
    // but on its certificate chain: its digest matches, so its signatures alone are enough to
    // refuse it.
    const Case cases[] = {
        {u"good.cab"_s, DownloadResult::Downloaded, false},
        {u"dual.cab"_s, DownloadResult::Downloaded, false},
        {u"expired-timestamped.cab"_s, DownloadResult::Downloaded, false},
        {u"untrusted.cab"_s, DownloadResult::Failed, false},
        {u"tampered.cab"_s, DownloadResult::Failed, true},
        {u"good.exe"_s, DownloadResult::Downloaded, false},
        {u"tampered.exe"_s, DownloadResult::Failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        // Clears the runs of the previous row, so the counts below belong to this one. The wrapper
        // creates the log again when it first writes to it.
        QFile::remove(log);
        EXPECT_EQ(Download(c.source, c.source, Checking()).result, c.result);
        const QStringList runs = QString::fromUtf8(ReadFile(log)).split(u'\n', Qt::SkipEmptyParts);
        // Counts the runs that verify the given input. Only lines beginning with "verify " count,
        // and the input is expected as the last argument, so other uses of the program are left
        // out.
        const auto verified = [&](const QString& input) {
            return std::count_if(runs.begin(), runs.end(), [&](const QString& run) {
                return run.startsWith(u"verify "_s) && run.endsWith(input);
            });
        };
        // Signatures handed over alone are recognised by a file name ending in .cat. The two
        // checks exclude each other: a row must show one kind of input and no run with the other.
        EXPECT_EQ(verified(u".cat"_s) > 0, !c.packageRead) << runs.join(u'\n').toStdString();
        // The extension comes from the fixture's name, so good.exe is looked for as
        // "/package.exe".
        EXPECT_EQ(verified(u"/package."_s + c.source.section(u'.', -1)) > 0, c.packageRead)
            << runs.join(u'\n').toStdString();
    }
    // Other tests may run in this process and need the old PATH. Checks made while it is changed
    // should be EXPECTs, because an ASSERT would return before this line.
    qputenv("PATH", path);
}

// A default policy names no roots, which turns the check off. The same unsigned.cab under the same
// name kb5.msi is refused in the first test, so the policy alone makes the difference.
TEST_F(PublisherCheckTest, WithoutRootsNothingIsCheckedOrRecorded)
{
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    const DownloadOutcome outcome = Download(u"unsigned.cab"_s, u"kb5.msi"_s, {});
    EXPECT_EQ(outcome.result, DownloadResult::Downloaded) << outcome.reason.toStdString();
    EXPECT_EQ(ReadFile(Folder() + u"/kb5.msi"_s), m_fixtures.Bytes(u"unsigned.cab"_s));
    const auto entry = EntryFor(Tree(), kPackages.mid(9) + u"/kb5.msi"_s);
    ASSERT_TRUE(entry.has_value());
    // The package is still recorded, just without a word about its signature.
    EXPECT_TRUE(entry->signature.isEmpty());
    // And the line reads as it did before the check existed.
    EXPECT_FALSE(ReadFile(Tree() + u"/MANIFEST.jsonl"_s).contains("signature"));
}

// A status of -1 means the process did not finish in time or did not exit normally, so it cannot
// be mistaken for the statuses 0, 1 and 2 the tests expect.
struct CliRun
{
    int status = -1;
    QString out;
    QString err;
};

TEST_F(PublisherCheckTest, VerifyChecksEveryPackageInTheTreeAgain)
{
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    // Every fixture enters a tree that was downloaded without the check.
    struct Case
    {
        QString source;
        QString name;
        QString result;
        QString detail; // the reason of a failure, the signer of a signed package
    };
    // The prefixes a- to f- put the names in alphabetical order, and the report is compared with
    // this table index by index. A new row has to keep that order and adjust the counts below: 1
    // signed, 1 unsigned format and 4 failed.
    const Case cases[] = {
        {u"good.cab"_s, u"a-good.msu"_s, u"signed"_s, u"O=Contoso Ltd,CN=Contoso Code Signing"_s},
        {u"readme.txt"_s, u"b-notes.txt"_s, u"unsigned-format"_s, {}},
        {u"tampered.cab"_s, u"c-tampered.cab"_s, u"signature-failed"_s,
         u"signature: digest mismatch"_s},
        {u"untrusted.cab"_s, u"d-untrusted.exe"_s, u"signature-failed"_s,
         u"signature: untrusted root: signer O=Contoso Ltd,CN=Contoso Code Signing, issued by "
         u"O=Somebody Else,CN=Other Root; the chain ends at O=Contoso Ltd,CN=Contoso Code "
         u"Signing (SHA-256 "_s},
        {u"unsigned.cab"_s, u"e-unsigned.msi"_s, u"signature-failed"_s,
         u"signature: not signed (CAB)"_s},
        {u"disallowed.cab"_s, u"f-fabrikam.cab"_s, u"signature-failed"_s,
         u"signature: signer O=Fabrikam Inc,CN=Fabrikam Code Signing not allowed"_s},
    };
    // The empty policy lets the bad packages in. This is an ASSERT because the counts expected
    // later hold only if all the rows are in the tree.
    for (const Case& c : cases)
        ASSERT_EQ(Download(c.source, c.name, {}).result, DownloadResult::Downloaded);
    const auto run = [&](const QStringList& arguments) {
        QProcess cli;
        cli.start(test::CliBinary(),
                  arguments + QStringList{u"--program-folder"_s, m_dir.path(), u"--plain-folder"_s,
                                          m_dir.filePath(u"plain"_s)},
                  test::kCliChannels);
        // The default status of -1 then fails the caller's status check.
        if (!cli.waitForFinished(kPatienceMs))
            return CliRun{};
        // An exit code means something only after a normal exit; a crash is reported as -1.
        return CliRun{cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
                      QString::fromUtf8(cli.readAllStandardOutput()),
                      QString::fromUtf8(cli.readAllStandardError())};
    };
    const QStringList checking = {u"--publisher-roots"_s, m_fixtures.Roots(), u"--publisher"_s,
                                  u"Contoso Ltd"_s};
    // --publisher appears twice with different meanings: before the command it takes the allowed
    // name, after verify it stands alone and asks for the check.
    const CliRun json = run(checking + QStringList{u"verify"_s, u"--publisher"_s, u"--json"_s});
    EXPECT_EQ(json.status, 1) << json.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // The two verdicts are separate. The tampered package was recorded with the bytes it was
    // served with, so the tree matches its manifest although the publisher check fails.
    EXPECT_TRUE(report[u"whole"_s].toBool());
    const QJsonObject publisher = report[u"publisher"_s].toObject();
    EXPECT_FALSE(publisher[u"passed"_s].toBool());
    EXPECT_EQ(publisher[u"signed"_s].toInt(), 1);
    EXPECT_EQ(publisher[u"unsignedFormat"_s].toInt(), 1);
    EXPECT_EQ(publisher[u"failed"_s].toInt(), 4);
    const QJsonArray packages = publisher[u"packages"_s].toArray();
    // Must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(packages.size(), std::size(cases));
    for (qsizetype i = 0; i < packages.size(); ++i) {
        const Case& c = cases[i];
        const QJsonObject found = packages[i].toObject();
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(found[u"path"_s].toString(), kPackages.mid(9) + u'/' + c.name);
        EXPECT_EQ(found[u"result"_s].toString(), c.result);
        if (c.result == u"signature-failed"_s) {
            EXPECT_TRUE(found[u"reason"_s].toString().startsWith(c.detail))
                << found[u"reason"_s].toString().toStdString();
            // verify never moves a package of the tree: nothing is kept aside.
            EXPECT_FALSE(found[u"reason"_s].toString().contains(u"kept in"_s));
            // The failure is also written to standard error, which leaves standard output as a
            // single JSON document that can be parsed whole.
            EXPECT_TRUE(json.err.contains(c.name + u": "_s + c.detail)) << json.err.toStdString();
        } else {
            // For the unsigned format the expected signer is empty, and a key absent from the JSON
            // object reads as empty too.
            EXPECT_EQ(found[u"signer"_s].toString(), c.detail);
            if (c.result == u"signed"_s) {
                EXPECT_EQ(found[u"signerRoot"_s].toString(),
                          u"O=Patchwell Test,CN=Patchwell Test Root"_s);
            }
        }
    }

    // The name given after verify asks for the check too; the lines say the same.
    const CliRun lines = run({u"verify"_s, u"--publisher-roots"_s, m_fixtures.Roots(),
                              u"--publisher"_s, u"Contoso Ltd"_s});
    EXPECT_EQ(lines.status, 1);
    // The fields of a line are the result, the path within the tree and the reason, separated by
    // tabs.
    EXPECT_TRUE(lines.out.contains(u"signature-failed\t"_s + kPackages.mid(9) +
                                   u"/c-tampered.cab\tsignature: digest mismatch\n"_s))
        << lines.out.toStdString();
    EXPECT_TRUE(lines.out.endsWith(
        u"publisher: 1 signed, 1 unsigned-format, 4 failed: NOT every package passes\n"_s));

    // Once the failures are gone the tree passes; the verifier touched nothing.
    for (const Case& c : cases) {
        // Only the file is removed. Its manifest entry stays, which is why the next run still ends
        // with status 1.
        if (c.result == u"signature-failed"_s)
            ASSERT_TRUE(QFile::remove(Folder() + u'/' + c.name));
        else
            EXPECT_EQ(ReadFile(Folder() + u'/' + c.name), m_fixtures.Bytes(c.source));
    }
    const CliRun passing = run(checking + QStringList{u"verify"_s, u"--publisher"_s});
    EXPECT_EQ(passing.status, 1) << "the manifest still names the removed packages";
    // The four removed packages are not counted as failed: the publisher summary covers the files
    // that are present, while the exit status also reflects the manifest.
    EXPECT_TRUE(passing.out.contains(
        u"publisher: 1 signed, 1 unsigned-format, 0 failed: every package passes\n"_s))
        << passing.out.toStdString();
    // Asking for the check without giving roots or a name ends with status 2, distinct from the 1
    // of a tree that fails.
    EXPECT_EQ(run({u"verify"_s, u"--publisher"_s}).status, 2);
}

// The counterpart to the test above: here the manifest and the publisher check both hold, so the
// status can be 0. Adding --require-signature to the same tree is then enough to make it 1.
TEST_F(PublisherCheckTest, ATreeOfPassingPackagesVerifiesWithStatusZero)
{
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    ASSERT_EQ(Download(u"good.cab"_s, u"a-good.msu"_s, {}).result, DownloadResult::Downloaded);
    ASSERT_EQ(Download(u"readme.txt"_s, u"b-notes.txt"_s, {}).result, DownloadResult::Downloaded);
    QProcess cli;
    cli.start(test::CliBinary(),
              {u"verify"_s, u"--publisher-roots"_s, m_fixtures.Roots(), u"--publisher"_s,
               u"Contoso Ltd"_s, u"--program-folder"_s, m_dir.path(), u"--plain-folder"_s,
               m_dir.filePath(u"plain"_s)},
              test::kCliChannels);
    ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    EXPECT_EQ(cli.exitCode(), 0) << out.toStdString()
                                 << QString::fromUtf8(cli.readAllStandardError()).toStdString();
    EXPECT_TRUE(
        out.endsWith(u"publisher: 1 signed, 1 unsigned-format, 0 failed: every package passes\n"_s))
        << out.toStdString();
    // With the signature required, the text file no longer passes.
    QProcess strict;
    strict.start(test::CliBinary(),
                 {u"verify"_s, u"--publisher-roots"_s, m_fixtures.Roots(), u"--publisher"_s,
                  u"Contoso Ltd"_s, u"--require-signature"_s, u"--program-folder"_s, m_dir.path(),
                  u"--plain-folder"_s, m_dir.filePath(u"plain"_s)},
                 test::kCliChannels);
    ASSERT_TRUE(strict.waitForFinished(kPatienceMs));
    EXPECT_EQ(strict.exitCode(), 1);
}

TEST_F(PublisherCheckTest, TheSignatureCommandShowsEachChainAndTheVerdict)
{
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    struct Case
    {
        QString file;
        QString roots;
        int status;
        // Lines are looked up one by one, so neither their order nor further lines in the output
        // matter.
        QStringList lines; // each a whole line of the output
    };
    const QString root = u"O=Patchwell Test,CN=Patchwell Test Root"_s;
    const QString contoso = u"O=Contoso Ltd,CN=Contoso Code Signing"_s;
    // dual.cab passes although its primary signature ends at an unknown root, because signature 1
    // verifies for an allowed signer. dual-disallowed.cab shows the opposite: a signature that
    // verifies does not help when its signer is not allowed, so the status is 1.
    const Case cases[] = {
        {u"dual.cab"_s,
         m_fixtures.Roots(),
         0,
         {u"dual.cab: CAB, 2 signatures"_s, u"signature 0 (primary): untrusted root"_s,
          u"  issuer: O=Somebody Else,CN=Other Root"_s,
          u"  ends at "_s + contoso + u", which is not among the roots"_s,
          u"signature 1: verified"_s, u"  ends at the root "_s + root,
          u"verdict: passes, signed by "_s + contoso + u", chain ending at "_s + root}},
        {u"dual-disallowed.cab"_s,
         m_fixtures.Roots(),
         1,
         {u"signature 0 (primary): verified"_s,
          u"  signer: O=Fabrikam Inc,CN=Fabrikam Code Signing"_s,
          u"verdict: fails, signature: signer O=Fabrikam Inc,CN=Fabrikam Code Signing not "
          u"allowed"_s}},
        {u"expired-timestamped.cab"_s,
         m_fixtures.Roots(),
         0,
         {u"signature 0 (primary): verified, timestamped"_s,
          u"  signing time: 2020-01-02T21:20:00Z"_s}},
        {u"unsigned.exe"_s,
         m_fixtures.Roots(),
         1,
         {u"unsigned.exe: PE, not signed"_s, u"verdict: fails, signature: not signed (PE)"_s}},
        {u"readme.txt"_s,
         m_fixtures.Roots(),
         0,
         {u"readme.txt: no signed format"_s,
          u"verdict: passes, a format that carries no signature"_s}},
        // Roots that are not the signer's: the root to export is the issuer named.
        {u"good.cab"_s,
         m_fixtures.Path(u"other.crt"_s),
         1,
         {u"signature 0 (primary): untrusted root"_s, u"  issuer: "_s + root}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QProcess cli;
        // Lets the bare file name resolve, and the expected headings such as "dual.cab: CAB, 2
        // signatures" repeat the name as it was given.
        cli.setWorkingDirectory(m_fixtures.Path({}));
        cli.start(test::CliBinary(),
                  {u"signature"_s, c.file, u"--publisher-roots"_s, c.roots, u"--publisher"_s,
                   u"Contoso Ltd"_s, u"--program-folder"_s, m_dir.path()},
                  test::kCliChannels);
        ASSERT_TRUE(cli.waitForFinished(kPatienceMs));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        EXPECT_EQ(cli.exitCode(), c.status)
            << out.toStdString() << cli.readAllStandardError().toStdString();
        const QStringList lines = out.split(u'\n');
        for (const QString& line : c.lines)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << out.toStdString();
    }
    // The chain's fingerprints are the certificates' own: the SHA-256 of the DER the PEM
    // file holds, written as openssl x509 -fingerprint writes it.
    QProcess json;
    json.start(test::CliBinary(),
               {u"signature"_s, m_fixtures.Path(u"good.cab"_s), u"--json"_s, u"--publisher-roots"_s,
                m_fixtures.Roots(), u"--program-folder"_s, m_dir.path()},
               test::kCliChannels);
    ASSERT_TRUE(json.waitForFinished(kPatienceMs));
    const QJsonObject report = QJsonDocument::fromJson(json.readAllStandardOutput()).object();
    // No --publisher is given here, so a chain that ends at a given root is enough to pass.
    EXPECT_TRUE(report[u"passed"_s].toBool());
    const QJsonArray chain =
        report[u"signatures"_s].toArray().at(0).toObject()[u"chain"_s].toArray();
    // The signer's certificate comes first and the root second; the index 1 used below depends on
    // it.
    ASSERT_EQ(chain.size(), 2);
    const QByteArray pem = m_fixtures.Bytes(u"root.crt"_s);
    // Points at the line break after the BEGIN marker, so the slice up to the END marker holds
    // nothing but the base64 text.
    const qsizetype begin = pem.indexOf('\n', pem.indexOf("-----BEGIN CERTIFICATE-----"));
    const qsizetype end = pem.indexOf("-----END CERTIFICATE-----");
    ASSERT_TRUE(begin > 0 && end > begin) << pem.toStdString();
    // simplified turns line breaks into single spaces, and fromBase64 by default skips characters
    // outside its alphabet, so the remaining spaces do no harm.
    const QByteArray der = QByteArray::fromBase64(pem.mid(begin, end - begin).simplified());
    // Bytes are written as upper-case hex pairs joined by colons: 0x0a 0xff becomes "0A:FF".
    EXPECT_EQ(chain.at(1).toObject()[u"sha256"_s].toString(),
              QString::fromLatin1(
                  QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper()));
}

// A FIFO under the name is refused, never waited on.
TEST_F(PublisherCheckTest, TheSignatureCommandRefusesAFifo)
{
    if (!test::kHasFifos)
        GTEST_SKIP() << test::kNoPlantedObjects;
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    const QString path = m_dir.filePath(u"fifo.cab"_s);
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang. That
    // would show as a timeout in the wait below.
    ASSERT_TRUE(test::MakeFifo(path));
    QProcess fifo;
    fifo.start(test::CliBinary(),
               {u"signature"_s, path, u"--publisher-roots"_s, m_fixtures.Roots(),
                u"--program-folder"_s, m_dir.path()},
               test::kCliChannels);
    ASSERT_TRUE(fifo.waitForFinished(kPatienceMs));
    EXPECT_EQ(fifo.exitCode(), 1);
    // The whole of standard error is compared, so any additional message fails the test too.
    EXPECT_EQ(QString::fromUtf8(fifo.readAllStandardError()),
              u"patchwell-cli: signature: cannot read "_s + path + u": not a regular file\n"_s);
}

TEST_F(PublisherCheckTest, TheSampleConsoleSignsItsPackagesForTheCheckToPass)
{
    PATCHWELL_SIGNED_FIXTURES(m_fixtures);
    ConsoleServerOptions options = TestServer::Instance().HttpsOptions();
    // The CLI later takes its trusted root from this same folder, so the packages and the root
    // come from one signing setup.
    options.signFolder = m_dir.filePath(u"signing"_s).toStdString();
#ifdef _WIN32
    // The console signs with openssl, gcab and osslsigncode, Linux programs; a folder it
    // signed, made by scripts/test-windows, is served as it stands.
    const QString made = qEnvironmentVariable("PATCHWELL_SAMPLE_SIGNING");
    ASSERT_TRUE(QFileInfo::exists(made + u'/' + QLatin1StringView(kSampleRootFile)))
        << "PATCHWELL_SAMPLE_SIGNING names no folder the sample console signed "
           "(scripts/test-windows makes one)";
    QDirIterator files(made, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        // Keeps each file's place relative to the source folder, so made/a/b ends up as
        // signing/a/b.
        const QString to =
            m_dir.filePath(u"signing/"_s + QDir(made).relativeFilePath(files.next()));
        // The parent folder must be created first, since QFile::copy does not do it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()) && QFile::copy(files.filePath(), to));
    }
#endif
    ConsoleServer console(options);
    ASSERT_TRUE(console.Start()) << console.Error();
    const QString roots = m_dir.filePath(u"signing/"_s) + QString::fromLatin1(kSampleRootFile);

    // Both calls use the same program folder, so the second sync runs over whatever the refused
    // one left behind.
    const auto sync = [&](const QString& publisher) {
        QProcess cli;
        cli.start(test::CliBinary(),
                  {u"sync"_s, u"windows"_s, u"--search"_s, u"KB5032189"_s, u"--server"_s,
                   QString::fromStdString(console.Authority()), u"--ca-file"_s,
                   TestServer::Instance().CaFile(), u"--publisher-roots"_s, roots, u"--publisher"_s,
                   publisher, u"--program-folder"_s, m_dir.filePath(u"program"_s),
                   u"--plain-folder"_s, m_dir.filePath(u"plain"_s), u"--registry"_s,
                   m_dir.filePath(u"registry.ini"_s)},
                  test::kCliChannels);
        EXPECT_TRUE(cli.waitForFinished(kPatienceMs));
        return CliRun{cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
                      QString::fromUtf8(cli.readAllStandardError())};
    };
    const QString program = m_dir.filePath(u"program"_s);
    // Another publisher's name: every package is refused and kept aside, none enters.
    const CliRun refused = sync(u"Contoso Ltd"_s);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(
        u"signature: signer O=Patchwell Sample Publisher,CN=Patchwell Sample Code Signing "
        u"not allowed (kept in "_s +
        program + u"/Quarantine/"_s))
        << refused.err.toStdString();
    const QStringList kept = QDir(program + u"/Quarantine"_s).entryList(QDir::Files);
    EXPECT_FALSE(kept.isEmpty());
    // Only .msu files are ruled out; the tree may hold other files after a refused sync.
    EXPECT_TRUE(test::FilesUnder(program + u"/RvWinUPD"_s).filter(u".msu"_s).isEmpty());

    // The sample publisher's own name: every package enters, signed.
    const CliRun passed = sync(QString::fromLatin1(kSamplePublisher));
    EXPECT_EQ(passed.status, 0) << passed.err.toStdString();
    const auto entries =
        ReadManifest(program + u"/RvWinUPD"_s).value_or(std::vector<ManifestEntry>{});
    // Without this an empty or unreadable manifest would let the loop pass without checking
    // anything.
    ASSERT_FALSE(entries.empty());
    for (const ManifestEntry& entry : entries) {
        EXPECT_EQ(entry.signature, u"signed"_s) << entry.path.toStdString();
        EXPECT_EQ(entry.signer, u"O=Patchwell Sample Publisher,CN=Patchwell Sample Code Signing"_s);
    }
}

} // namespace
} // namespace patchwell
