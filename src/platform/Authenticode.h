#pragma once

#include <QString>
#include <chrono>
#include <stop_token>

namespace patchwell {

// The program that checks Authenticode signatures (PE, CAB, MSI, CAT): Debian's
// osslsigncode, run as a child process.
inline constexpr auto kAuthenticodeVerifier = "osslsigncode";

// The longest a verifier may take over one file; a multi-gigabyte package hashes in
// well under a minute.
inline constexpr std::chrono::minutes kAuthenticodeTimeLimit{5};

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

struct AuthenticodeResult
{
    AuthenticodeStatus status = AuthenticodeStatus::Failed;
    QString detail;      // the verifier's own words for a failure
    QString subject;     // the signer's subject as the verifier prints it ("/CN=.../O=...")
    QString issuer;      // the signer's issuer, likewise
    QString signingTime; // as the signature's authenticated attributes give it
    bool timestamped = false;
};

// Checks the signature of the open file `descriptor` against the PEM roots in
// rootsFile (for the signer and for a timestamp countersignature alike). The child reads
// this very descriptor, never a path, so a name swapped meanwhile changes nothing.
// Certificate revocation lists are not fetched: the check runs offline.
AuthenticodeResult VerifyAuthenticode(int descriptor, const QString& rootsFile,
                                      std::stop_token stop = {},
                                      std::chrono::milliseconds timeLimit = kAuthenticodeTimeLimit);

// Parses the verifier's output and exit status; apart for the tests.
AuthenticodeResult ParseAuthenticodeOutput(const QByteArray& output, int exitStatus);

// The values of `key` ("CN", "O") in a subject as the verifier prints it: "/" separated
// KEY=VALUE parts, a "/" or "\" inside a value escaped with "\".
QStringList NameFieldValues(const QString& subject, const QString& key);

} // namespace patchwell
