#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <stop_token>
#include <vector>

namespace patchwell {

// The program that checks Authenticode signatures: Debian's osslsigncode, run as a child
// process.
inline constexpr auto kAuthenticodeVerifier = "osslsigncode";

// The longest a verifier may take over one file; a multi-gigabyte package hashes in
// well under a minute.
inline constexpr std::chrono::minutes kAuthenticodeTimeLimit{5};

// The roots value that asks for the system's own trust instead of a roots file: on
// Windows, the code-signing trust of WinVerifyTrust; elsewhere there is none.
inline constexpr char kSystemTrust[] = "system";
bool SystemTrustAvailable();

// The formats that carry an Authenticode signature, as the file's bytes tell them.
enum class SignedFormat {
    None,   // bytes of no signable format
    Pe,     // "MZ" and a PE header: .exe .dll .sys .msp-as-PE .efi .ocx ...
    Cab,    // "MSCF": .cab .msu
    Msi,    // an OLE compound file: .msi .msp .mst
    Cat,    // a DER PKCS#7 signedData: .cat
    Appx,   // a zip holding an APPX/MSIX package: .appx .msix and their bundles
    Script, // a PowerShell script with a signature block
};

// The format of the file open at `descriptor`, from its bytes alone. A name ending in a
// PowerShell script's suffix makes a script of any text (the signature block is what an
// attacker removes); no name ever makes bytes unsignable.
SignedFormat SignedFormatOf(int descriptor, const QString& fileName = {});

// The suffix of the PowerShell script kind (".ps1", ".ps1xml"...) that the name or,
// failing it, the signature block at the file's end says; empty when it is no script.
QString ScriptSuffixOf(int descriptor, const QString& fileName);

// "PE", "CAB", "MSI", "CAT", "APPX", "PowerShell script", "none".
QString SignedFormatName(SignedFormat format);

enum class AuthenticodeStatus {
    Verified,        // valid signature, digest of the file, chain to the roots, code signing
    NotSigned,       // no signature in the file
    DigestMismatch,  // the file is not what was signed
    UntrustedRoot,   // the chain does not end at one of the roots
    NotCodeSigning,  // the signer's certificate is not for code signing
    Expired,         // the signer expired and no valid timestamp vouches for the signing time
    UnknownFormat,   // the verifier does not recognise the file's format
    VerifierMissing, // the verifier is not installed
    TimedOut,        // the verifier took longer than its time limit
    Stopped,         // the stop token ended it
    Failed,          // any other failure; detail says which
};

// One certificate of a signature's chain, names as RFC 4514 gives them (most significant
// part last, as `openssl x509 -nameopt RFC2253` prints), in UTF-8.
struct CertificateName
{
    QString subject;
    QString issuer;
    QString sha256; // the certificate's fingerprint, upper-case hex pairs joined by ':'
};

// One signature of the file: the primary one, then each nested one, in the verifier's
// index order. Names come from the signature's own certificates.
struct SignatureFound
{
    AuthenticodeStatus status = AuthenticodeStatus::Failed;
    QString detail;      // the verifier's own words for a failure
    QString subject;     // the signer's, RFC 4514
    QString issuer;      // the signer's issuer, RFC 4514
    QStringList names;   // the signer's organisation and common names, as UTF-8 values
    QString signingTime; // ISO 8601 UTC ("2020-01-02T21:20:00Z"), empty when not given
    bool timestamped = false;
    // The chain from the signer up, as far as it could be built from the signature's
    // certificates and the roots; chainsToRoot when its last one is one of the roots.
    std::vector<CertificateName> chain;
    bool chainsToRoot = false;
};

struct AuthenticodeResult
{
    // Verified when at least one signature is; else the primary signature's status, or
    // the file's (not signed, unknown format, verifier missing...).
    AuthenticodeStatus status = AuthenticodeStatus::Failed;
    QString detail; // the verifier's own words for a failure of the file
    SignedFormat format = SignedFormat::None;
    std::vector<SignatureFound> signatures;
    // How many signatures were checked against the digest the caller streamed, the file
    // left unread.
    int streamedSignatures = 0;

    // Sets status and detail from the signatures found, which must not be empty.
    void SettleFromSignatures();
};

// Checks every signature of the open file `descriptor` against the PEM roots in
// rootsFile (for the signer and for a timestamp countersignature alike), or against the
// system's own trust when rootsFile is kSystemTrust. The child reads
// this very descriptor, never a path, so a name swapped meanwhile changes nothing.
// Certificate revocation lists are not fetched: the check runs offline.
// streamedDigest is AuthenticodeDigest's of these very bytes, taken as they were
// written: a signature whose digest it matches is checked without reading the file
// again; one it does not match is checked as if none were given.
AuthenticodeResult VerifyAuthenticode(int descriptor, const QString& rootsFile,
                                      const QString& fileName = {}, std::stop_token stop = {},
                                      std::chrono::milliseconds timeLimit = kAuthenticodeTimeLimit,
                                      const QByteArray& streamedDigest = {});

// Whether VerifyAuthenticode uses a streamed digest at all (the system's own check
// reads the file itself).
bool StreamedDigestUsed();

// The signatures of a DER PKCS#7 signature (the primary one, then each nested one), their
// names, times and chains from their own certificates and the roots (none when
// rootsFile is empty); their status is left to the verifier. Empty for bytes that hold
// no signature.
std::vector<SignatureFound> ReadSignatures(const QByteArray& der, const QString& rootsFile);

// "verified", "not signed", "digest mismatch", "untrusted root"...
QString AuthenticodeStatusText(AuthenticodeStatus status);

// The status of one verifier run over one signature from its output and exit status;
// apart for the tests.
AuthenticodeStatus ParseVerifierStatus(const QByteArray& output, int exitStatus,
                                       QString* detail = nullptr, bool* timestamped = nullptr);

} // namespace patchwell
