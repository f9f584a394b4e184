#pragma once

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

    bool Enabled() const { return !rootsFile.isEmpty(); }
    static PublisherPolicy FromSettings(const Settings& settings);
};

// What a check found, as recorded in the manifest.
struct PublisherCheck
{
    enum class Verdict {
        NotChecked,     // no roots configured
        Signed,         // signature valid, chaining to the roots, signer allowed
        UnsignedFormat, // a format that carries no Authenticode signature, allowed
        Failed,         // reason says why
        Stopped,        // the stop token ended the check
    };
    Verdict verdict = Verdict::NotChecked;
    QString reason; // "signature: ..." when Failed
    QString subject;
    QString issuer;
    QString signingTime;

    bool Passed() const
    {
        return verdict == Verdict::NotChecked || verdict == Verdict::Signed ||
               verdict == Verdict::UnsignedFormat;
    }
};

// Whether a package of this file name carries an Authenticode signature: .msu .cab .exe
// .msi .cat .dll .sys, any letter case.
bool IsSignableFormat(const QString& fileName);

// Checks the package open at `descriptor`, named fileName, against the policy.
PublisherCheck CheckPublisher(const PublisherPolicy& policy, int descriptor,
                              const QString& fileName, std::stop_token stop = {});

// "signed", "unsigned-format", "failed", "not-checked", "stopped".
QString VerdictWord(PublisherCheck::Verdict verdict);

} // namespace patchwell
