#include "cli/TreeSignature.h"

#include "cli/CliCommand.h"
#include "model/Manifest.h"
#include "model/PackageTree.h"
#include "platform/Ed25519.h"
#include "platform/Settings.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace patchwell {

bool SignTreeIfAsked(const Settings& settings, const QString& command)
{
    const QString root = PackageTree::RootOf(settings.programFolder);
    if (settings.signingKey.isEmpty() || !QFileInfo(root).isDir())
        return true;
    const Error error = SignManifest(root, settings.signingKey);
    if (!error)
        return true;
    PrintProblem(command, error.Prefixed(u"SHA256SUMS could not be signed"_s).Reason());
    return false;
}

QJsonObject SignatureCheck::AsJson(const QString& publicKeyFile) const
{
    return {{u"key"_s, publicKeyFile}, {u"good"_s, good}, {u"reason"_s, reason}};
}

SignatureCheck CheckTreeSignature(const Settings& settings, const QString& publicKeyFile)
{
    SignatureCheck check;
    const Result<SignedChecksums> read =
        ReadSignedChecksums(PackageTree::RootOf(settings.programFolder));
    if (!read) {
        check.reason = read.Failure().Reason();
        return check;
    }
    const Error mismatch = VerifyEd25519(publicKeyFile, read->checksums, read->signature);
    check.good = !mismatch;
    check.reason = mismatch.Reason();
    return check;
}

} // namespace patchwell
