#include "platform/Ed25519.h"

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The system's cryptography offers no Ed25519, and the Windows build links no OpenSSL:
// a signing key is refused before any work, and a signature is never called good.
QString Unavailable()
{
    return u"Ed25519 signatures are not in the Windows build; sign and check SHA256SUMS "
           u"where patchwell-cli runs on Linux, or with openssl pkeyutl"_s;
}

} // namespace

Error SigningKeyProblem(const QString&)
{
    return Error::Failed(Unavailable());
}

Result<QByteArray> SignEd25519(const QString&, QByteArrayView)
{
    return Error::Failed(Unavailable());
}

Error VerifyEd25519(const QString&, QByteArrayView, QByteArrayView)
{
    return Error::Failed(Unavailable());
}

} // namespace patchwell
