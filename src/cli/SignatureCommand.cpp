/*
 * Reads the Authenticode signatures of one file and prints them with a verdict, as text or as one
 * JSON object. SignatureCommand opens the file, VerifyAuthenticode collects what it finds through
 * the open descriptor, and JudgeSignatures weighs that against the publisher policy made from the
 * settings. Both printers are handed the same two results, the signatures found and the check, so
 * text and JSON describe one and the same judgement. The exit code comes from the check, whichever
 * form was printed.
 */
#include "cli/SignatureCommand.h"

#include "cli/CliCommand.h"
#include "cli/CliText.h"
#include "platform/Authenticode.h"
#include "platform/SafeFolder.h"
#include "platform/Settings.h"
#include "transfer/PublisherCheck.h"
#include "transfer/TransferStop.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Puts the check into one sentence. Subject, root and reason go in raw, because SignaturesText
// sends the finished line through ShownText; another caller would have to do the same.
QString VerdictLine(const PublisherCheck& check)
{
    switch (check.verdict) {
    case PublisherCheck::Verdict::Signed:
        return u"verdict: passes, signed by "_s + check.subject + u", chain ending at "_s +
               check.root;
    case PublisherCheck::Verdict::UnsignedFormat:
        return u"verdict: passes, a format that carries no signature"_s;
    // Any verdict besides the two above reads as a failure, so an enumerator added later is shown
    // as failing until it gets a case of its own.
    default:
        return u"verdict: fails, "_s + check.reason;
    }
}

QString SignaturesText(const QString& path, const AuthenticodeResult& found,
                       const PublisherCheck& check)
{
    QString text = ShownText(path) + u": "_s;
    // The head line has three forms: no signed format, a known format without signatures (followed
    // by the overall status), or a count, as in "1 signature" and "2 signatures".
    if (found.format == SignedFormat::None) {
        text += u"no signed format"_s;
    } else if (found.signatures.empty()) {
        text += SignedFormatName(found.format) + u", "_s + AuthenticodeStatusText(found.status);
        if (found.status == AuthenticodeStatus::Failed && !found.detail.isEmpty())
            text += u" ("_s + ShownText(found.detail) + u')';
    } else {
        const size_t count = found.signatures.size();
        text += SignedFormatName(found.format) +
                u", %1 signature%2"_s.arg(count).arg(count == 1 ? QString() : u"s"_s);
    }
    text += u'\n';
    for (size_t index = 0; index < found.signatures.size(); ++index) {
        const SignatureFound& signature = found.signatures[index];
        // The first arg() fills %1, then the call with three strings fills %2 to %4 in one pass. A
        // timestamped signature at index 0 gives "signature 0 (primary): ", its status and ",
        // timestamped".
        text += u"signature %1%2: %3%4\n"_s.arg(index).arg(
            index == 0 ? u" (primary)"_s : QString(), AuthenticodeStatusText(signature.status),
            signature.timestamped ? u", timestamped"_s : QString());
        text += u"  signer: "_s + ShownText(signature.subject) + u'\n';
        text += u"  issuer: "_s + ShownText(signature.issuer) + u'\n';
        if (!signature.signingTime.isEmpty())
            text += u"  signing time: "_s + signature.signingTime + u'\n';
        for (const CertificateName& certificate : signature.chain)
            text += u"  chain: "_s + ShownText(certificate.subject) + u" (SHA-256 "_s +
                    certificate.sha256 + u")\n"_s;
        // back() needs a chain that is not empty, so a signature without certificates gets no
        // "ends at" line.
        if (!signature.chain.empty())
            text +=
                signature.chainsToRoot
                    ? u"  ends at the root "_s + ShownText(signature.chain.back().subject) + u'\n'
                    : u"  ends at "_s + ShownText(signature.chain.back().subject) +
                          u", which is not among the roots\n"_s;
        if (!signature.detail.isEmpty())
            text += u"  verifier: "_s + ShownText(signature.detail) + u'\n';
    }
    text += ShownText(VerdictLine(check)) + u'\n';
    return text;
}

// Values go in without ShownText, since QJsonDocument does the escaping. Keys are written even
// when their values are empty. The outer signer and signerRoot come from the check, while the
// fields inside signatures belong to the single signature.
QJsonObject SignaturesJson(const QString& path, const AuthenticodeResult& found,
                           const PublisherCheck& check)
{
    QJsonArray signatures;
    for (const SignatureFound& signature : found.signatures) {
        QJsonArray chain;
        for (const CertificateName& certificate : signature.chain)
            chain.append(QJsonObject{{u"subject"_s, certificate.subject},
                                     {u"issuer"_s, certificate.issuer},
                                     {u"sha256"_s, certificate.sha256}});
        signatures.append(QJsonObject{{u"status"_s, AuthenticodeStatusText(signature.status)},
                                      {u"detail"_s, signature.detail},
                                      {u"signer"_s, signature.subject},
                                      {u"signerIssuer"_s, signature.issuer},
                                      {u"signingTime"_s, signature.signingTime},
                                      {u"timestamped"_s, signature.timestamped},
                                      {u"chain"_s, chain},
                                      {u"chainsToRoot"_s, signature.chainsToRoot}});
    }
    return QJsonObject{{u"file"_s, path},
                       {u"format"_s, SignedFormatName(found.format)},
                       {u"signatures"_s, signatures},
                       {u"passed"_s, check.Passed()},
                       {u"verdict"_s, VerdictWord(check.verdict)},
                       {u"reason"_s, check.reason},
                       {u"signer"_s, check.subject},
                       {u"signerRoot"_s, check.root}};
}

} // namespace

int SignatureCommand(const Settings& settings, const QStringList& arguments)
{
    bool json = false;
    QString path;
    for (const QString& word : arguments) {
        // An empty path stands for "no file yet", so a second file, a repeated --json or another
        // word that starts with two dashes ends in the usage error.
        if (word == u"--json"_s && !json)
            json = true;
        else if (path.isEmpty() && !word.startsWith(u"--"_s))
            path = word;
        else
            return UsageError("signature", u"unexpected "_s + word);
    }
    if (path.isEmpty())
        return UsageError("signature", u"needs a FILE"_s);
    if (settings.publisherRoots.isEmpty())
        return UsageError("signature", u"needs --publisher-roots FILE"_s);
    // Read like a package of the tree: a FIFO or device is refused, never waited on.
    const QFileInfo info(path);
    const auto folder = SafeFolder::Open(info.absolutePath());
    // A folder that did not open passes its failure on as the file's, so the one test below covers
    // both steps.
    const auto file =
        folder ? folder->OpenForReading(info.fileName()) : Result<FileDescriptor>(folder.Failure());
    if (!file) {
        // The reason names the path already ("DIR/NAME: not a regular file").
        PrintProblem(u"signature"_s, u"cannot read "_s + file.Failure().Reason());
        return kExitFailure;
    }
    const PublisherPolicy policy = PublisherPolicy::FromSettings(settings);
    // Takes the descriptor opened above, so the file that is checked is the one that passed that
    // open. The token lets a stop request end the check early.
    const AuthenticodeResult found = VerifyAuthenticode(
        file->Get(), policy.rootsFile, info.fileName(), ProcessTransferStop().get_token());
    // A check cut short has no verdict: leaving before JudgeSignatures keeps a stop from being
    // printed as a failed signature.
    if (found.status == AuthenticodeStatus::Stopped)
        return kExitFailure;
    const PublisherCheck check = JudgeSignatures(policy, found, info.fileName());
    if (json)
        PrintOut(QString::fromUtf8(
            QJsonDocument(SignaturesJson(path, found, check)).toJson(QJsonDocument::Indented)));
    else
        PrintOut(SignaturesText(path, found, check));
    return check.Passed() ? kExitOk : kExitFailure;
}

} // namespace patchwell
