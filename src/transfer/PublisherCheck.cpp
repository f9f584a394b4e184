#include "transfer/PublisherCheck.h"

#include "platform/Authenticode.h"
#include "platform/Settings.h"

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

QString SignerText(const AuthenticodeResult& found)
{
    QStringList parts;
    for (const QString& key : {u"CN"_s, u"O"_s}) {
        for (const QString& value : NameFieldValues(found.subject, key))
            parts.append(key + u'=' + value);
    }
    return parts.isEmpty() ? found.subject : parts.join(u", "_s);
}

bool SignerAllowed(const QStringList& allowed, const QString& subject)
{
    if (allowed.isEmpty())
        return true;
    const QStringList names = NameFieldValues(subject, u"O"_s) + NameFieldValues(subject, u"CN"_s);
    for (const QString& name : names) {
        for (const QString& wanted : allowed) {
            if (name.trimmed().compare(wanted.trimmed(), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QString FailureReason(const AuthenticodeResult& found)
{
    switch (found.status) {
    case AuthenticodeStatus::NotSigned:
        return u"signature: not signed"_s;
    case AuthenticodeStatus::DigestMismatch:
        return u"signature: digest mismatch"_s;
    case AuthenticodeStatus::UntrustedRoot:
        return u"signature: untrusted root"_s;
    case AuthenticodeStatus::NotCodeSigning:
        return u"signature: signer's certificate is not for code signing"_s;
    case AuthenticodeStatus::Expired:
        return u"signature: signer's certificate expired and no valid timestamp"_s;
    case AuthenticodeStatus::UnknownFormat:
        return u"signature: not signed (the verifier does not recognise the file's format)"_s;
    case AuthenticodeStatus::VerifierMissing:
        return u"signature: the verifier osslsigncode is not installed (Debian package "
               u"osslsigncode)"_s;
    case AuthenticodeStatus::TimedOut:
        return u"signature: "_s + found.detail;
    default:
        return u"signature: "_s + (found.detail.isEmpty() ? u"not verified"_s : found.detail);
    }
}

} // namespace

PublisherPolicy PublisherPolicy::FromSettings(const Settings& settings)
{
    PublisherPolicy policy;
    policy.rootsFile = settings.publisherRoots;
    policy.signers = settings.publishers;
    policy.requireSignature = settings.requireSignature;
    return policy;
}

bool IsSignableFormat(const QString& fileName)
{
    static const QStringList kSignable = {u".msu"_s, u".cab"_s, u".exe"_s, u".msi"_s,
                                          u".cat"_s, u".dll"_s, u".sys"_s};
    for (const QString& suffix : kSignable) {
        if (fileName.endsWith(suffix, Qt::CaseInsensitive) && fileName.size() > suffix.size())
            return true;
    }
    return false;
}

PublisherCheck CheckPublisher(const PublisherPolicy& policy, int descriptor,
                              const QString& fileName, std::stop_token stop)
{
    using Verdict = PublisherCheck::Verdict;
    PublisherCheck check;
    if (!policy.Enabled())
        return check;
    if (!IsSignableFormat(fileName)) {
        if (policy.requireSignature) {
            check.verdict = Verdict::Failed;
            check.reason = u"signature: not a signed format"_s;
        } else {
            check.verdict = Verdict::UnsignedFormat;
        }
        return check;
    }
    const AuthenticodeResult found = VerifyAuthenticode(descriptor, policy.rootsFile, stop);
    check.subject = found.subject;
    check.issuer = found.issuer;
    check.signingTime = found.signingTime;
    if (found.status == AuthenticodeStatus::Stopped) {
        check.verdict = Verdict::Stopped;
        return check;
    }
    if (found.status != AuthenticodeStatus::Verified) {
        check.verdict = Verdict::Failed;
        check.reason = FailureReason(found);
        return check;
    }
    if (!SignerAllowed(policy.signers, found.subject)) {
        check.verdict = Verdict::Failed;
        check.reason = u"signature: signer %1 not allowed"_s.arg(SignerText(found));
        return check;
    }
    check.verdict = Verdict::Signed;
    return check;
}

QString VerdictWord(PublisherCheck::Verdict verdict)
{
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
