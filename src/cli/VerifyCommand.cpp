#include "cli/VerifyCommand.h"

#include "cli/CliCommand.h"
#include "cli/CliText.h"
#include "cli/TreeSignature.h"
#include "engine/EngineTexts.h"
#include "engine/RunLog.h"
#include "platform/Settings.h"
#include "transfer/TreeAudit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace patchwell {
QString AuditSummaryText(const TreeAuditReport& report)
{
    QStringList parts;
    for (int kind = 0; kind < kFindingKinds; ++kind)
        parts << u"%1 %2"_s.arg(report.counts[static_cast<std::size_t>(kind)])
                     .arg(FindingWord(static_cast<FindingKind>(kind)));
    if (!report.refusedDatabases.empty())
        parts << u"%1 refused-database"_s.arg(report.refusedDatabases.size());
    const bool treeFaults =
        std::any_of(report.findings.begin(), report.findings.end(),
                    [](const Finding& f) { return f.kind != FindingKind::Good; });
    // A refused database leaves the catalogue's side unchecked: no claim either way.
    const QString verdict = report.Whole() ? u": the tree is whole"_s
                            : report.treeFound && !treeFaults
                                ? u": the tree is NOT known to be whole"_s
                                : u": the tree is NOT whole"_s;
    return parts.join(u", "_s) + verdict;
}

namespace {

struct PublisherCounts
{
    int signedPackages = 0;
    int unsignedFormat = 0;
    int failed = 0;
};

PublisherCounts CountPublishers(const TreeAuditReport& report)
{
    PublisherCounts counts;
    for (const SignatureFinding& found : report.signatures) {
        switch (found.check.verdict) {
        case PublisherCheck::Verdict::Signed:
            ++counts.signedPackages;
            break;
        case PublisherCheck::Verdict::UnsignedFormat:
            ++counts.unsignedFormat;
            break;
        default:
            ++counts.failed;
            break;
        }
    }
    return counts;
}

// The finding's word on a line: "signed", "unsigned-format" or "signature-failed".
QString PublisherWord(const PublisherCheck& check)
{
    return check.Passed() ? VerdictWord(check.verdict) : u"signature-failed"_s;
}

QString PublisherDetail(const PublisherCheck& check)
{
    if (!check.Passed())
        return check.reason;
    if (check.verdict == PublisherCheck::Verdict::Signed)
        return check.subject;
    return {};
}

} // namespace

QString PublisherSummaryText(const TreeAuditReport& report)
{
    const PublisherCounts counts = CountPublishers(report);
    return u"publisher: %1 signed, %2 unsigned-format, %3 failed: "_s.arg(counts.signedPackages)
               .arg(counts.unsignedFormat)
               .arg(counts.failed) +
           (report.PublishersPass() ? u"every package passes"_s : u"NOT every package passes"_s);
}

QJsonObject AuditAsJson(const TreeAuditReport& report)
{
    QJsonArray findings;
    for (const Finding& finding : report.findings) {
        findings.append(QJsonObject{{u"kind"_s, FindingWord(finding.kind)},
                                    {u"path"_s, finding.path},
                                    {u"detail"_s, finding.detail}});
    }
    QJsonObject counts;
    for (int kind = 0; kind < kFindingKinds; ++kind)
        counts[FindingWord(static_cast<FindingKind>(kind))] =
            report.counts[static_cast<std::size_t>(kind)];
    QJsonArray refused;
    for (const RefusedDatabase& database : report.refusedDatabases)
        refused.append(QJsonObject{{u"path"_s, database.path}, {u"reason"_s, database.reason}});
    QJsonObject object{{u"tree"_s, report.treeRoot},
                       {u"treeFound"_s, report.treeFound},
                       {u"manifestFound"_s, report.manifestFound},
                       {u"whole"_s, report.Whole()},
                       {u"counts"_s, counts},
                       {u"findings"_s, findings},
                       {u"refusedDatabases"_s, refused}};
    if (report.publishersChecked) {
        QJsonArray packages;
        for (const SignatureFinding& found : report.signatures) {
            packages.append(QJsonObject{{u"path"_s, found.path},
                                        {u"result"_s, PublisherWord(found.check)},
                                        {u"passed"_s, found.check.Passed()},
                                        {u"reason"_s, found.check.reason},
                                        {u"signer"_s, found.check.subject},
                                        {u"signerIssuer"_s, found.check.issuer},
                                        {u"signerRoot"_s, found.check.root},
                                        {u"format"_s, found.check.format},
                                        {u"signingTime"_s, found.check.signingTime}});
        }
        const PublisherCounts tally = CountPublishers(report);
        object[u"publisher"_s] = QJsonObject{{u"passed"_s, report.PublishersPass()},
                                             {u"signed"_s, tally.signedPackages},
                                             {u"unsignedFormat"_s, tally.unsignedFormat},
                                             {u"failed"_s, tally.failed},
                                             {u"packages"_s, packages}};
    }
    return object;
}

int VerifyCommand(const Settings& settings, const QStringList& arguments)
{
    bool json = false;
    bool publishers = false;
    QString publicKey;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == u"--signature"_s || word.startsWith(u"--signature="_s)) {
            publicKey = word.contains(u'=')        ? word.section(u'=', 1)
                        : i + 1 < arguments.size() ? arguments[++i]
                                                   : QString();
            if (publicKey.isEmpty())
                return UsageError("verify", u"--signature needs the public key file (PEM)"_s);
        } else if (word == u"--json"_s && !json) {
            json = true;
        } else if (word == u"--publisher"_s && !publishers) {
            publishers = true;
        } else {
            return UsageError("verify", u"unexpected argument "_s + word);
        }
    }
    if (publishers && settings.publisherRoots.isEmpty())
        return UsageError("verify", u"--publisher needs --publisher-roots FILE"_s);
    RunLog log(u"verify"_s);
    const TreeAuditReport report = AuditPackageTree(settings, publishers);
    const std::optional<SignatureCheck> signature =
        publicKey.isEmpty() ? std::nullopt : std::optional(CheckTreeSignature(settings, publicKey));
    if (json) {
        QJsonObject object = AuditAsJson(report);
        if (signature)
            object[u"signature"_s] = signature->AsJson(publicKey);
        PrintOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
    } else if (report.treeFound) {
        QString text;
        for (const Finding& finding : report.findings) {
            text += FindingWord(finding.kind) + u'\t' + ShownText(finding.path);
            if (!finding.detail.isEmpty())
                text += u'\t' + ShownText(finding.detail);
            text += u'\n';
        }
        for (const RefusedDatabase& database : report.refusedDatabases)
            text += u"refused-database\t"_s + ShownText(database.path) + u'\t' +
                    ShownText(database.reason) + u'\n';
        text += AuditSummaryText(report) + u'\n';
        if (publishers) {
            for (const SignatureFinding& found : report.signatures) {
                text += PublisherWord(found.check) + u'\t' + ShownText(found.path);
                if (const QString detail = PublisherDetail(found.check); !detail.isEmpty())
                    text += u'\t' + ShownText(detail);
                text += u'\n';
            }
            text += PublisherSummaryText(report) + u'\n';
        }
        if (signature && signature->good)
            text += u"signature: SHA256SUMS.sig is good for "_s + publicKey + u'\n';
        PrintOut(text);
    }
    if (signature && !signature->good)
        PrintError(u"patchwell-cli: verify: signature: "_s + signature->reason + u'\n');
    if (!report.treeFound)
        PrintProblem(u"verify"_s, u"no package tree at "_s + report.treeRoot);
    else if (!report.manifestFound)
        PrintError(u"patchwell-cli: verify: the tree has no manifest\n"_s);
    for (const RefusedDatabase& database : report.refusedDatabases)
        PrintProblem(u"verify"_s, ProblemMessage({LoadProblem::Kind::DatabaseRefused, database.path,
                                                  database.reason}));
    for (const SignatureFinding& found : report.signatures) {
        if (!found.check.Passed())
            PrintProblem(u"verify"_s, found.path + u": "_s + found.check.reason);
    }
    const bool ok = report.Whole() && report.PublishersPass() && (!signature || signature->good);
    for (const Finding& finding : report.findings) {
        if (finding.kind != FindingKind::Good)
            log.AddFailure(finding.path,
                           FindingWord(finding.kind) +
                               (finding.detail.isEmpty() ? QString() : u": "_s + finding.detail));
    }
    for (const SignatureFinding& found : report.signatures) {
        if (!found.check.Passed())
            log.AddFailure(found.path, found.check.reason);
    }
    for (const RefusedDatabase& database : report.refusedDatabases)
        log.AddFailure(database.path, u"refused-database: "_s + database.reason);
    if (signature && !signature->good)
        log.AddFailure(u"SHA256SUMS.sig"_s, signature->reason);
    if (!report.treeFound)
        log.AddFailure(report.treeRoot, u"no package tree"_s);
    log.Set(u"good"_s, report.counts[static_cast<std::size_t>(FindingKind::Good)]);
    // What verify found wrong is what failed in it.
    log.Set(u"failed"_s,
            static_cast<qint64>(std::count_if(
                report.findings.begin(), report.findings.end(),
                [](const Finding& finding) { return finding.kind != FindingKind::Good; })));
    if (const Error problem = log.Write(settings, ok))
        PrintProblem(log.Command(), problem.Reason());
    return ok ? kExitOk : kExitFailure;
}

} // namespace patchwell
