#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace patchwell {

// Ed25519 signatures as `openssl pkeyutl -rawin` makes and checks them: the raw 64-byte
// signature over the bytes themselves, keys in PEM (`openssl genpkey -algorithm ed25519`
// and `openssl pkey -pubout`). Failures give a reason for people in *error.

// Whether the file holds an Ed25519 private key: empty when it does, else why not.
QString SigningKeyProblem(const QString& privateKeyFile);

std::optional<QByteArray> SignEd25519(const QString& privateKeyFile, QByteArrayView data,
                                      QString* error = nullptr);

// True only when signature is the key's signature over data.
bool VerifyEd25519(const QString& publicKeyFile, QByteArrayView data, QByteArrayView signature,
                   QString* error = nullptr);

} // namespace patchwell
