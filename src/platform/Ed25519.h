#pragma once

#include "platform/Error.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace patchwell {

// Ed25519 signatures as `openssl pkeyutl -rawin` makes and checks them: the raw 64-byte
// signature over the bytes themselves, keys in PEM (`openssl genpkey -algorithm ed25519`
// and `openssl pkey -pubout`).

// Why the file holds no Ed25519 private key; no failure when it holds one.
Error SigningKeyProblem(const QString& privateKeyFile);

Result<QByteArray> SignEd25519(const QString& privateKeyFile, QByteArrayView data);

// No failure only when signature is the key's signature over data.
Error VerifyEd25519(const QString& publicKeyFile, QByteArrayView data, QByteArrayView signature);

} // namespace patchwell
