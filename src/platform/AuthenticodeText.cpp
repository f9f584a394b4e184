/*
 * Maps formats and statuses to fixed English words and folds the results of a file's signatures
 * into one status. Neither switch has a default, so a compiler that warns about unhandled
 * enumerators points at a newly added one, while a value outside the enum still reaches the last
 * return.
 */
#include "platform/Authenticode.h"

using namespace Qt::StringLiterals;

// The publisher check's words, the same on every system.

namespace patchwell {

QString SignedFormatName(SignedFormat format)
{
    switch (format) {
    case SignedFormat::Pe:
        return u"PE"_s;
    case SignedFormat::Cab:
        return u"CAB"_s;
    case SignedFormat::Msi:
        return u"MSI"_s;
    case SignedFormat::Cat:
        return u"CAT"_s;
    case SignedFormat::Appx:
        return u"APPX"_s;
    case SignedFormat::Script:
        return u"PowerShell script"_s;
    case SignedFormat::None:
        break;
    }
    return u"none"_s;
}

// The first signature is copied before the loop, so an empty list must not get here. Statuses
// {UntrustedRoot, Verified} start as UntrustedRoot and end as Verified; {Expired, UntrustedRoot}
// stays Expired, with that signature's detail.
void AuthenticodeResult::SettleFromSignatures()
{
    // Any one valid signature of a nested set passes; otherwise the primary one speaks.
    status = signatures.front().status;
    detail = signatures.front().detail;
    for (const SignatureFound& found : signatures) {
        if (found.status == AuthenticodeStatus::Verified) {
            status = AuthenticodeStatus::Verified;
            // Drops the primary signature's failure text, which would otherwise stand beside a
            // Verified status.
            detail.clear();
        }
    }
}

QString AuthenticodeStatusText(AuthenticodeStatus status)
{
    switch (status) {
    case AuthenticodeStatus::Verified:
        return u"verified"_s;
    case AuthenticodeStatus::NotSigned:
        return u"not signed"_s;
    case AuthenticodeStatus::DigestMismatch:
        return u"digest mismatch"_s;
    case AuthenticodeStatus::UntrustedRoot:
        return u"untrusted root"_s;
    case AuthenticodeStatus::NotCodeSigning:
        return u"not for code signing"_s;
    case AuthenticodeStatus::Expired:
        return u"expired, no valid timestamp"_s;
    case AuthenticodeStatus::UnknownFormat:
        return u"format not recognised"_s;
    case AuthenticodeStatus::VerifierMissing:
        return u"verifier missing"_s;
    case AuthenticodeStatus::TimedOut:
        return u"timed out"_s;
    case AuthenticodeStatus::Stopped:
        return u"stopped"_s;
    case AuthenticodeStatus::Failed:
        break;
    }
    return u"failed"_s;
}

} // namespace patchwell
