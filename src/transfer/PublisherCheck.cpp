/*
 * Decides whether a package may pass, going by the signatures found in its bytes and a policy of
 * roots and allowed signers. CheckPublisher runs the verifier on the open descriptor, hands the
 * result to JudgeSignatures for a verdict and a reason, and then puts a failed file in quarantine
 * if the policy names a folder. JudgeSignatures works only on the result it is given, so it can be
 * called without a file. Without a roots file CheckPublisher returns before the verifier runs.
 */
#include "transfer/PublisherCheck.h"

#include "platform/Authenticode.h"
#include "platform/Quarantine.h"
#include "platform/Settings.h"

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// An empty list lets any signer through. Otherwise one of the signature's names must equal a
// listed one as a whole, ignoring case and outer blanks: " example ltd" matches "Example Ltd", but
// "Example" does not.
bool SignerAllowed(const QStringList& allowed, const SignatureFound& found)
{
    if (allowed.isEmpty())
        return true;
    for (const QString& name : found.names) {
        for (const QString& wanted : allowed) {
            if (name.trimmed().compare(wanted.trimmed(), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

// Where the chain ends: a root by its name, else the last certificate and its fingerprint.
QString ChainEnd(const SignatureFound& found)
{
    // back() below needs at least one certificate.
    if (found.chain.empty())
        return {};
    const CertificateName& last = found.chain.back();
    if (found.chainsToRoot)
        return last.subject;
    return last.subject + u" (SHA-256 "_s + last.sha256 + u')';
}

// found is the primary signature, or null when the verifier listed none; the status and detail of
// the whole result then stand in. The format comes from result in both cases.
QString FailureReason(const AuthenticodeResult& result, const SignatureFound* found)
{
    const AuthenticodeStatus status = found ? found->status : result.status;
    const QString detail = found ? found->detail : result.detail;
    switch (status) {
    case AuthenticodeStatus::NotSigned:
        return u"signature: not signed (%1)"_s.arg(SignedFormatName(result.format));
    case AuthenticodeStatus::DigestMismatch:
        return u"signature: digest mismatch"_s;
    case AuthenticodeStatus::UntrustedRoot:
        // Without a signature there is no signer, issuer or chain to name.
        if (!found)
            return u"signature: untrusted root"_s;
        return u"signature: untrusted root: signer %1, issued by %2; the chain ends at %3, "
               u"which is not among the roots"_s.arg(found->subject, found->issuer,
                                                     ChainEnd(*found));
    case AuthenticodeStatus::NotCodeSigning:
        return u"signature: signer's certificate is not for code signing"_s;
    case AuthenticodeStatus::Expired:
        return u"signature: signer's certificate expired and no valid timestamp"_s;
    case AuthenticodeStatus::UnknownFormat:
        return u"signature: not signed (the verifier does not recognise the file as %1)"_s.arg(
            SignedFormatName(result.format));
    case AuthenticodeStatus::VerifierMissing:
        return u"signature: the verifier osslsigncode is not installed (Debian package "
               u"osslsigncode)"_s;
    case AuthenticodeStatus::TimedOut:
        return u"signature: "_s + detail;
    // Any other status ends here, with fixed words when the detail is empty so that the reason is
    // never blank after its prefix.
    default:
        return u"signature: "_s + (detail.isEmpty() ? u"not verified"_s : detail);
    }
}

// Names that promise a signed format: bytes of none under such a name are a forgery, not
// a file that carries no signature.
bool NamedAsSigned(const QString& fileName)
{
    static const QStringList kSigned = {
        u".msu"_s, u".cab"_s,  u".exe"_s,  u".msi"_s,        u".msp"_s,       u".mst"_s,
        u".cat"_s, u".dll"_s,  u".sys"_s,  u".ocx"_s,        u".scr"_s,       u".efi"_s,
        u".cpl"_s, u".appx"_s, u".msix"_s, u".appxbundle"_s, u".msixbundle"_s};
    for (const QString& suffix : kSigned) {
        // The size test leaves out a name that is nothing but the suffix: "a.exe" counts, ".exe"
        // does not.
        if (fileName.endsWith(suffix, Qt::CaseInsensitive) && fileName.size() > suffix.size())
            return true;
    }
    return false;
}

// Copies the names and time only; the verdict and reason stay with the caller.
void Take(PublisherCheck& check, const SignatureFound& found)
{
    check.subject = found.subject;
    check.issuer = found.issuer;
    check.root = ChainEnd(found);
    check.signingTime = found.signingTime;
}

} // namespace

// quarantineFolder stays empty here, since it depends on the program folder;
// TransferOptions::FromSettings fills it in.
PublisherPolicy PublisherPolicy::FromSettings(const Settings& settings)
{
    PublisherPolicy policy;
    policy.rootsFile = settings.publisherRoots;
    policy.signers = settings.publishers;
    policy.requireSignature = settings.requireSignature;
    return policy;
}

PublisherCheck JudgeSignatures(const PublisherPolicy& policy, const AuthenticodeResult& found,
                               const QString& fileName)
{
    using Verdict = PublisherCheck::Verdict;
    PublisherCheck check;
    check.format = SignedFormatName(found.format);
    // Comes first because an interrupted check says nothing about the file. As the verdict is not
    // Failed, CheckPublisher does not quarantine it, yet Passed() is still false.
    if (found.status == AuthenticodeStatus::Stopped) {
        check.verdict = Verdict::Stopped;
        return check;
    }
    if (found.format == SignedFormat::None) {
        // The name is tested before the policy, so unsigned bytes called "a.cab" fail even when
        // requireSignature is false. Under "a.txt" they give UnsignedFormat, or Failed when a
        // signature is required.
        if (NamedAsSigned(fileName)) {
            check.verdict = Verdict::Failed;
            check.reason = u"signature: not signed (the bytes are of no signed format, though "
                           u"the name says so)"_s;
        } else if (policy.requireSignature) {
            check.verdict = Verdict::Failed;
            check.reason = u"signature: not a signed format"_s;
        } else {
            check.verdict = Verdict::UnsignedFormat;
        }
        return check;
    }
    // Any one good signature by an allowed signer will do; nested ones count alike.
    const SignatureFound* verifiedButNotAllowed = nullptr;
    for (const SignatureFound& each : found.signatures) {
        if (each.status != AuthenticodeStatus::Verified)
            continue;
        if (SignerAllowed(policy.signers, each)) {
            check.verdict = Verdict::Signed;
            Take(check, each);
            return check;
        }
        // Keeps the first verified signer for the reason. With an expired signature, then verified
        // ones by B and C, a list holding only C gives Signed by C, while a list holding neither
        // reports B as not allowed.
        if (!verifiedButNotAllowed)
            verifiedButNotAllowed = &each;
    }
    check.verdict = Verdict::Failed;
    if (verifiedButNotAllowed) {
        Take(check, *verifiedButNotAllowed);
        check.reason = u"signature: signer %1 not allowed"_s.arg(verifiedButNotAllowed->subject);
        return check;
    }
    // No signature verified, so the first one supplies both the names and the reason, whatever the
    // later ones failed on.
    const SignatureFound* primary = found.signatures.empty() ? nullptr : &found.signatures.front();
    if (primary)
        Take(check, *primary);
    check.reason = FailureReason(found, primary);
    return check;
}

PublisherCheck CheckPublisher(const PublisherPolicy& policy, int descriptor,
                              const QString& fileName, std::stop_token stop,
                              const QByteArray& streamedDigest)
{
    // The default result is NotChecked with an empty format, which Passed() accepts.
    if (!policy.Enabled())
        return {};
    PublisherCheck check =
        JudgeSignatures(policy,
                        VerifyAuthenticode(descriptor, policy.rootsFile, fileName, stop,
                                           kAuthenticodeTimeLimit, streamedDigest),
                        fileName);
    // Keeping the file cannot change the verdict: if it fails, the file is still refused and the
    // reason gains the cause. keptAt has to be set before the reason is extended, which reads it.
    if (check.verdict == PublisherCheck::Verdict::Failed && !policy.quarantineFolder.isEmpty()) {
        const Result<QString> kept =
            KeepInQuarantine(descriptor, policy.quarantineFolder, fileName);
        if (kept)
            check.keptAt = *kept;
        check.reason += kept ? u" (kept in "_s + check.keptAt + u')'
                             : u" (not kept: "_s + kept.Failure().Reason() + u')';
    }
    return check;
}

QString VerdictWord(PublisherCheck::Verdict verdict)
{
    // With no default label, a compiler can warn when a new verdict lacks its word.
    switch (verdict) {
    case PublisherCheck::Verdict::NotChecked:
        return u"not-checked"_s;
    case PublisherCheck::Verdict::Signed:
        return u"signed"_s;
    case PublisherCheck::Verdict::UnsignedFormat:
        return u"unsigned-format"_s;
    case PublisherCheck::Verdict::Failed:
        return u"failed"_s;
    case PublisherCheck::Verdict::Stopped:
        return u"stopped"_s;
    }
    return {};
}

} // namespace patchwell
