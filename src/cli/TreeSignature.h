#pragma once

#include <QJsonObject>
#include <QString>

namespace patchwell {

struct Settings;

// With --signing-key, signs the tree's SHA256SUMS into SHA256SUMS.sig (when it is not
// signed so already); says why on standard error and returns false when it cannot.
// True without a key or without a tree.
bool SignTreeIfAsked(const Settings& settings, const QString& command);

// What `verify --signature PUBLIC.pem` found: whether SHA256SUMS.sig is the key's
// signature over SHA256SUMS, and why not.
struct SignatureCheck
{
    bool good = false;
    QString reason;

    QJsonObject AsJson(const QString& publicKeyFile) const;
};
SignatureCheck CheckTreeSignature(const Settings& settings, const QString& publicKeyFile);

} // namespace patchwell
