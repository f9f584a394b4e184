/*
 * Checks Authenticode verdicts on Windows against a folder of prepared files, signed and unsigned.
 * A test names a file, OpenFile opens it, and its descriptor goes with its name and a choice of
 * roots to VerifyAuthenticode, or with a policy to CheckPublisher. ExpectVerdicts does the former
 * for a whole table. The roots are a certificate file's path or kSystemTrust, which asks the
 * machine itself; SystemRoot changes the machine's store while one test runs. Paths hang on one
 * environment variable, so each test begins by checking that the folder is filled.
 */
#include "QtPrinters.h"
#include "TestSupport.h"
#include "platform/Authenticode.h"
#include "transfer/PublisherCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <wincrypt.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// The packages tests/support/make-signed-fixtures signs on Linux; scripts/test-windows
// makes them and names their folder here.
QString Fixtures()
{
    // Empty when the variable is not set, which PATCHWELL_NEEDS_FIXTURES turns into a failure.
    return QProcessEnvironment::systemEnvironment().value(u"PATCHWELL_SIGNED_FIXTURES"_s);
}

// A macro and not a function, because FAIL() returns from the function it stands in: inside a
// helper it would end the helper and let the test run on. Missing fixtures fail the test and do
// not skip it, so a run without them cannot pass unnoticed. The roots file stands for the whole
// folder.
#define PATCHWELL_NEEDS_FIXTURES()                                                                 \
    if (Fixtures().isEmpty() || !QFileInfo(Fixtures() + u"/roots.pem"_s).isFile())                 \
    FAIL()                                                                                         \
        << "PATCHWELL_SIGNED_FIXTURES names no folder of signed fixtures (scripts/test-windows "   \
           "makes them)"

// Owns one C runtime descriptor from construction to destruction. Opening may fail without an
// exception; Get() is then negative.
class OpenFile
{
public:
    // Binary mode matters: in text mode the runtime changes line ends and stops at a Ctrl-Z, and
    // the bytes read would not be the bytes signed.
    explicit OpenFile(const QString& path)
        : m_descriptor(::_wopen(QDir::toNativeSeparators(path).toStdWString().c_str(),
                                _O_RDONLY | _O_BINARY))
    {}
    ~OpenFile()
    {
        // A failed open left -1, and closing that would call the runtime's invalid parameter
        // handler.
        if (m_descriptor >= 0)
            ::_close(m_descriptor);
    }
    // A copy would close the same descriptor a second time, by then perhaps another file's.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// Checks one fixture by name. EXPECT and not ASSERT, since ASSERT cannot be used in a function
// that returns a value; after a failed open the check still runs, on a negative descriptor.
AuthenticodeResult VerifyFile(const QString& name, const QString& roots)
{
    const OpenFile file(Fixtures() + u'/' + name);
    EXPECT_GE(file.Get(), 0) << name.toStdString();
    return VerifyAuthenticode(file.Get(), roots, name);
}

using S = AuthenticodeStatus;

struct Case
{
    // The name inside the fixtures folder.
    const char* file;
    S status;
    SignedFormat format;
    const char* subject; // the primary signature's, RFC 4514; null: no signature
};

// The subject expected at the end of a complete chain.
const QString kRoot = u"O=Patchwell Test,CN=Patchwell Test Root"_s;

// Each fixture's verdict and what is told of it, the same table for the given roots and
// for the system's trust with the test root among the system's roots.
void ExpectVerdicts(const QString& roots, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const AuthenticodeResult result = VerifyFile(QString::fromLatin1(c.file), roots);
        EXPECT_EQ(result.status, c.status) << result.detail.toStdString();
        EXPECT_EQ(result.format, c.format);
        // Nothing more to compare, and front() on an empty list would be undefined.
        if (!c.subject) {
            EXPECT_TRUE(result.signatures.empty());
            continue;
        }
        // In this helper a failed ASSERT leaves only the helper: the rest of the table is not
        // checked, but the calling test goes on.
        ASSERT_FALSE(result.signatures.empty());
        // Only the first signature is compared here; ANestedSignatureCounts looks at a second one.
        const SignatureFound& found = result.signatures.front();
        // UTF-8, because the subject of unicode.cab has a letter outside ASCII.
        EXPECT_EQ(found.subject, QString::fromUtf8(c.subject));
        // UTC to the second, such as 2020-01-02T21:20:00Z. Only the shape is compared.
        EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s)
                        .match(found.signingTime)
                        .hasMatch())
            << found.signingTime.toStdString();
        ASSERT_FALSE(found.chain.empty());
        // The chain is ordered from the signer, at the front, to the last certificate reached, at
        // the back.
        EXPECT_EQ(found.chain.front().subject, found.subject);
        // An expired or unsuitable signer must still chain to the test root, as those verdicts
        // concern the certificate and not its issuer. For a digest mismatch nothing is asked about
        // the chain.
        if (c.status == S::UntrustedRoot) {
            EXPECT_FALSE(found.chainsToRoot);
        } else if (c.status != S::DigestMismatch) {
            EXPECT_TRUE(found.chainsToRoot);
            EXPECT_EQ(found.chain.back().subject, kRoot);
        }
    }
}

const char kContoso[] = "O=Contoso Ltd,CN=Contoso Code Signing";

QString Roots()
{
    return Fixtures() + u"/roots.pem"_s;
}

TEST(WindowsAuthenticode, OnlyTheGivenRootsAreTrusted)
{
    PATCHWELL_NEEDS_FIXTURES();
    const QString roots = Roots();
    // disallowed.cab is Verified here: its signature holds, and whether its signer is welcome is
    // decided by the policy in TheVerdictIsJudgedAsOnLinux. In the raw string of evil.cab the name
    // has two backslashes, as RFC 4514 escapes a backslash with another.
    ExpectVerdicts(roots, {
                              {"good.cab", S::Verified, SignedFormat::Cab, kContoso},
                              {"disallowed.cab", S::Verified, SignedFormat::Cab,
                               "O=Fabrikam Inc,CN=Fabrikam Code Signing"},
                              {"untrusted.cab", S::UntrustedRoot, SignedFormat::Cab, kContoso},
                              {"unsigned.cab", S::NotSigned, SignedFormat::Cab, nullptr},
                              {"notcodesigning.cab", S::NotCodeSigning, SignedFormat::Cab,
                               "O=Contoso Ltd,CN=Contoso Mail"},
                              {"expired.cab", S::Expired, SignedFormat::Cab,
                               "O=Contoso Ltd,CN=Contoso Code Signing 2020"},
                              {"evil.cab", S::Verified, SignedFormat::Cab,
                               R"(O=Evil Inc,CN=Evil\\/O=Contoso Ltd)"},
                              {"unicode.cab", S::Verified, SignedFormat::Cab,
                               "O=Conto\xC5\xBFo Ltd,CN=Conto\xC5\xBFo Code Signing"},
                              {"good.exe", S::Verified, SignedFormat::Pe, kContoso},
                              {"tampered.exe", S::DigestMismatch, SignedFormat::Pe, kContoso},
                              {"unsigned.exe", S::NotSigned, SignedFormat::Pe, nullptr},
                              {"readme.txt", S::UnknownFormat, SignedFormat::None, nullptr},
                          });
    // The signer's names come from the certificate, not from printed text.
    const AuthenticodeResult evil = VerifyFile(u"evil.cab"_s, roots);
    ASSERT_EQ(evil.signatures.size(), 1u);
    // The same name unescaped, with one backslash. "O=Contoso Ltd" is part of the common name here
    // and must not turn up as an organisation of its own.
    EXPECT_EQ(evil.signatures[0].names, (QStringList{u"Evil Inc"_s, uR"(Evil\/O=Contoso Ltd)"_s}));
    // A root the system would trust is none of ours: good.cab against another root stops
    // at its signer, named with its fingerprint.
    const AuthenticodeResult other = VerifyFile(u"good.cab"_s, Fixtures() + u"/other.crt"_s);
    EXPECT_EQ(other.status, S::UntrustedRoot);
    ASSERT_EQ(other.signatures.size(), 1u);
    EXPECT_FALSE(other.signatures[0].chainsToRoot);
    // No issuer was found, so the last certificate of the chain is the signer's own.
    EXPECT_EQ(other.signatures[0].chain.back().subject, QString::fromLatin1(kContoso));
    // 32 bytes as two hex digits each with a separator between neighbours: 64 + 31 = 95
    // characters.
    EXPECT_EQ(other.signatures[0].chain.back().sha256.size(), 32 * 3 - 1);
}

TEST(WindowsAuthenticode, TheFilesPositionIsWhereItWas)
{
    PATCHWELL_NEEDS_FIXTURES();
    // A program, a cabinet and a file of no known format, since each may be read in another way.
    for (const char* name : {"good.exe", "good.cab", "readme.txt"}) {
        SCOPED_TRACE(name);
        const OpenFile file(Fixtures() + u'/' + QString::fromLatin1(name));
        // Neither the start nor the end, so a check that rewinds the file and one that leaves it
        // read to the end both show.
        ASSERT_EQ(::_lseeki64(file.Get(), 7, SEEK_SET), 7);
        VerifyAuthenticode(file.Get(), Roots(), QString::fromLatin1(name));
        // Moving by 0 from the current place only reports the place.
        EXPECT_EQ(::_lseeki64(file.Get(), 0, SEEK_CUR), 7);
    }
}

TEST(WindowsAuthenticode, AStopEndsTheCheckAndTheVerdictSaysSo)
{
    PATCHWELL_NEEDS_FIXTURES();
    std::stop_source stop;
    // Requested before the check begins, so the outcome does not hang on timing.
    stop.request_stop();
    const OpenFile file(Fixtures() + u"/good.cab"_s);
    const AuthenticodeResult result =
        VerifyAuthenticode(file.Get(), Roots(), u"good.cab"_s, stop.get_token());
    EXPECT_EQ(result.status, S::Stopped);
    // A stopped check must not hand out part of a result.
    EXPECT_TRUE(result.signatures.empty());
    // The same file afterwards: a stopped check leaves nothing behind that changes the next.
    EXPECT_EQ(VerifyFile(u"good.cab"_s, Roots()).status, S::Verified);
}

// What Wine's wintrust cannot do yet, each on its own (scripts/test-windows names the
// function missing).
TEST(WindowsAuthenticode, ACabWhoseBytesChangedFailsItsDigest)
{
    PATCHWELL_NEEDS_FIXTURES();
    // The signature itself can still be read, so the signer's subject is expected beside the
    // failed digest.
    ExpectVerdicts(Roots(), {{"tampered.cab", S::DigestMismatch, SignedFormat::Cab, kContoso}});
}

TEST(WindowsAuthenticode, ATimestampVouchesForAnExpiredSigner)
{
    PATCHWELL_NEEDS_FIXTURES();
    // expired.cab, whose signer has the same subject, comes out Expired.
    ExpectVerdicts(Roots(), {{"expired-timestamped.cab", S::Verified, SignedFormat::Cab,
                              "O=Contoso Ltd,CN=Contoso Code Signing 2020"}});
    const AuthenticodeResult stamped = VerifyFile(u"expired-timestamped.cab"_s, Roots());
    ASSERT_EQ(stamped.signatures.size(), 1u);
    EXPECT_TRUE(stamped.signatures[0].timestamped);
    EXPECT_EQ(stamped.signatures[0].signingTime, u"2020-01-02T21:20:00Z"_s);
}

TEST(WindowsAuthenticode, ANestedSignatureCounts)
{
    PATCHWELL_NEEDS_FIXTURES();
    const AuthenticodeResult dual = VerifyFile(u"dual.cab"_s, Roots());
    EXPECT_EQ(dual.status, S::Verified) << dual.detail.toStdString();
    ASSERT_EQ(dual.signatures.size(), 2u);
    // The first signature fails and the second holds, and the file as a whole is Verified: one
    // good signature is enough, wherever it stands.
    EXPECT_EQ(dual.signatures[0].status, S::UntrustedRoot);
    EXPECT_EQ(dual.signatures[1].status, S::Verified);
}

TEST(WindowsAuthenticode, APowerShellScriptsSignature)
{
    PATCHWELL_NEEDS_FIXTURES();
    ExpectVerdicts(Roots(), {{"good.ps1", S::Verified, SignedFormat::Script, kContoso},
                             {"good.ps1xml", S::Verified, SignedFormat::Script, kContoso}});
}

TEST(WindowsAuthenticode, TheVerdictIsJudgedAsOnLinux)
{
    PATCHWELL_NEEDS_FIXTURES();
    PublisherPolicy policy;
    policy.rootsFile = Roots();
    // Compared with the signer's names. disallowed.cab and evil.cab are both Verified above and
    // fail here only because of this list, evil.cab in spite of the listed name inside its common
    // name.
    policy.signers = {u"Contoso Ltd"_s};
    struct Verdict
    {
        const char* file;
        PublisherCheck::Verdict verdict;
        const char* reason; // the start of it
    };
    using V = PublisherCheck::Verdict;
    // unsigned.cab fails because a cabinet could have been signed; readme.txt has no format that
    // carries a signature and gets a verdict of its own.
    const Verdict cases[] = {
        {"good.cab", V::Signed, ""},
        {"disallowed.cab", V::Failed, "signature: signer O=Fabrikam Inc"},
        {"evil.cab", V::Failed, "signature: signer O=Evil Inc"},
        {"tampered.exe", V::Failed, "signature: digest mismatch"},
        {"untrusted.cab", V::Failed, "signature: untrusted root: signer O=Contoso Ltd"},
        {"unsigned.cab", V::Failed, "signature: not signed (CAB)"},
        {"readme.txt", V::UnsignedFormat, ""},
    };
    for (const Verdict& c : cases) {
        SCOPED_TRACE(c.file);
        const OpenFile file(Fixtures() + u'/' + QString::fromLatin1(c.file));
        const PublisherCheck check =
            CheckPublisher(policy, file.Get(), QString::fromLatin1(c.file));
        EXPECT_EQ(check.verdict, c.verdict) << check.reason.toStdString();
        // Every string starts with an empty one, so an expected empty reason needs a check of its
        // own.
        if (*c.reason)
            EXPECT_TRUE(check.reason.startsWith(QString::fromUtf8(c.reason)))
                << check.reason.toStdString();
        else
            EXPECT_TRUE(check.reason.isEmpty()) << check.reason.toStdString();
    }
}

// The test root among the machine's roots for the test's length (an administrator's
// change, which asks nobody; the user's own root store would ask the user).
class SystemRoot
{
public:
    SystemRoot()
    {
        // Unpacks the PEM text by hand: the first line is dropped, the text up to the first END
        // mark is kept, and its line breaks are removed before decoding. The file must therefore
        // begin with the BEGIN line, and only its first certificate is used.
        const QByteArray pem = test::ReadBytes(Fixtures() + u"/roots.pem"_s);
        const QByteArray body = pem.mid(pem.indexOf('\n') + 1);
        m_der = QByteArray::fromBase64(
            body.left(body.indexOf("-----END")).simplified().replace(' ', ""));
        m_store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                  L"Root");
        // CERT_STORE_ADD_NEW fails if the store already has this certificate. m_certificate then
        // stays null, and the destructor does not remove a root that was there before the test.
        m_added = m_store &&
                  ::CertAddEncodedCertificateToStore(
                      m_store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(m_der.constData()),
                      static_cast<DWORD>(m_der.size()), CERT_STORE_ADD_NEW, &m_certificate);
    }
    ~SystemRoot()
    {
        // This call also frees the context, even when it fails, so no separate release follows. It
        // comes before the store is closed.
        if (m_certificate)
            ::CertDeleteCertificateFromStore(m_certificate);
        if (m_store)
            ::CertCloseStore(m_store, 0);
    }
    // A copy would delete the certificate and close the store twice.
    SystemRoot(const SystemRoot&) = delete;
    SystemRoot& operator=(const SystemRoot&) = delete;
    // False both when the store did not open and when the certificate was not added.
    bool Added() const { return m_added; }

private:
    QByteArray m_der;
    HCERTSTORE m_store = nullptr;
    PCCERT_CONTEXT m_certificate = nullptr;
    bool m_added = false;
};

// Depends on a machine whose store lacks the test root; with it installed, the first two rows
// would come out Verified.
TEST(WindowsAuthenticode, TheSystemsOwnTrustRefusesARootItDoesNotHold)
{
    PATCHWELL_NEEDS_FIXTURES();
    const QString system = QString::fromLatin1(kSystemTrust);
    ExpectVerdicts(system, {{"good.cab", S::UntrustedRoot, SignedFormat::Cab, kContoso},
                            {"good.exe", S::UntrustedRoot, SignedFormat::Pe, kContoso},
                            {"unsigned.exe", S::NotSigned, SignedFormat::Pe, nullptr},
                            {"readme.txt", S::UnknownFormat, SignedFormat::None, nullptr}});
    // The verdict reads as with roots: the signer, and where its chain stops.
    PublisherPolicy policy;
    // No signers are listed: the failure comes from the root, before any question of who signed.
    policy.rootsFile = system;
    const OpenFile file(Fixtures() + u"/good.cab"_s);
    const PublisherCheck check = CheckPublisher(policy, file.Get(), u"good.cab"_s);
    EXPECT_EQ(check.verdict, PublisherCheck::Verdict::Failed);
    EXPECT_TRUE(check.reason.startsWith(
        u"signature: untrusted root: signer O=Contoso Ltd,CN=Contoso Code Signing"_s))
        << check.reason.toStdString();
}

TEST(WindowsAuthenticode, TheSystemsOwnTrustTakesARootAddedToIt)
{
    PATCHWELL_NEEDS_FIXTURES();
    // Must live to the end of the test, because its destructor takes the root out again and the
    // table below needs it in the store.
    const SystemRoot root;
    ASSERT_TRUE(root.Added()) << ::GetLastError();
    // untrusted.cab stays untrusted, since its chain does not lead to the root just added.
    ExpectVerdicts(QString::fromLatin1(kSystemTrust),
                   {
                       {"good.cab", S::Verified, SignedFormat::Cab, kContoso},
                       {"good.exe", S::Verified, SignedFormat::Pe, kContoso},
                       {"tampered.exe", S::DigestMismatch, SignedFormat::Pe, kContoso},
                       {"untrusted.cab", S::UntrustedRoot, SignedFormat::Cab, kContoso},
                       {"unsigned.exe", S::NotSigned, SignedFormat::Pe, nullptr},
                       {"notcodesigning.cab", S::NotCodeSigning, SignedFormat::Cab,
                        "O=Contoso Ltd,CN=Contoso Mail"},
                       {"expired.cab", S::Expired, SignedFormat::Cab,
                        "O=Contoso Ltd,CN=Contoso Code Signing 2020"},
                   });
}

} // namespace
