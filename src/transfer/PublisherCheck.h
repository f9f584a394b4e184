#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stop_token>

namespace patchwell {

struct Settings;

// Whose packages may enter the tree. Without roots nothing is checked.
struct PublisherPolicy
{
    QString rootsFile;             // PEM bundle of the vendors' root certificates
    QStringList signers;           // organisation or common names allowed; empty: any signer
    bool requireSignature = false; // a format without Authenticode fails instead of passing
    QString quarantineFolder;      // where a refused file is kept; empty: not kept

    bool Enabled() const { return !rootsFile.isEmpty(); }
    static PublisherPolicy FromSettings(const Settings& settings);
};

// What a check found, as recorded in the manifest. Names are RFC 4514 (as
// `openssl x509 -nameopt RFC2253` prints them), times ISO 8601 UTC.
struct PublisherCheck
{
    enum class Verdict {
        NotChecked,     // no roots configured
        Signed,         // signature valid, chaining to the roots, signer allowed
        UnsignedFormat, // bytes of no format that carries an Authenticode signature, allowed
        Failed,         // reason says why
        Stopped,        // the stop token ended the check
    };
    Verdict verdict = Verdict::NotChecked;
    QString reason;  // "signature: ..." when Failed
    QString subject; // the signer of the signature that passed (or of the primary one)
    QString issuer;  // its issuer
    QString root;    // the root its chain ends at, or the last certificate and its
                     // SHA-256 fingerprint when no root matched
    QString signingTime;
    QString format; // "PE", "CAB"... as the bytes tell; empty when unchecked
    QString keptAt; // where the refused file was kept, if it was

    bool Passed() const
    {
        return verdict == Verdict::NotChecked || verdict == Verdict::Signed ||
               verdict == Verdict::UnsignedFormat;
    }
};

struct AuthenticodeResult;

// The verdict of the policy on what the verifier found in a file named fileName; keeps
// nothing aside.
PublisherCheck JudgeSignatures(const PublisherPolicy& policy, const AuthenticodeResult& found,
                               const QString& fileName);

// Checks the package open at `descriptor`, named fileName, against the policy. Its
// format is judged by its bytes. A file that fails is kept in the policy's quarantine
// folder, if it has one. streamedDigest, when given, is the file's Authenticode digest
// taken as its bytes were written (see VerifyAuthenticode).
PublisherCheck CheckPublisher(const PublisherPolicy& policy, int descriptor,
                              const QString& fileName, std::stop_token stop = {},
                              const QByteArray& streamedDigest = {});

// "signed", "unsigned-format", "failed", "not-checked", "stopped".
QString VerdictWord(PublisherCheck::Verdict verdict);

} // namespace patchwell
