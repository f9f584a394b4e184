#include "cli/VerifyCommand.h"

#include "cli/CliCommand.h"
#include "transfer/TreeAudit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace patchwell {
QString AuditSummaryText(const TreeAuditReport& report)
{
    QStringList parts;
    for (int kind = 0; kind < kFindingKinds; ++kind)
        parts << u"%1 %2"_s.arg(report.counts[static_cast<std::size_t>(kind)])
                     .arg(FindingWord(static_cast<FindingKind>(kind)));
    return parts.join(u", "_s) +
           (report.Whole() ? u": the tree is whole"_s : u": the tree is NOT whole"_s);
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
    return QJsonObject{{u"tree"_s, report.treeRoot},
                       {u"treeFound"_s, report.treeFound},
                       {u"manifestFound"_s, report.manifestFound},
                       {u"whole"_s, report.Whole()},
                       {u"counts"_s, counts},
                       {u"findings"_s, findings}};
}

int VerifyCommand(const Settings& settings, const QStringList& arguments)
{
    bool json = false;
    for (const QString& word : arguments) {
        if (word == u"--json"_s && !json) {
            json = true;
        } else {
            return UsageError("verify", u"unexpected argument "_s + word);
        }
    }
    const TreeAuditReport report = AuditPackageTree(settings);
    if (json) {
        PrintOut(
            QString::fromUtf8(QJsonDocument(AuditAsJson(report)).toJson(QJsonDocument::Indented)));
    } else if (report.treeFound) {
        QString text;
        for (const Finding& finding : report.findings) {
            text += FindingWord(finding.kind) + u'\t' + finding.path;
            if (!finding.detail.isEmpty())
                text += u'\t' + finding.detail;
            text += u'\n';
        }
        PrintOut(text + AuditSummaryText(report) + u'\n');
    }
    if (!report.treeFound)
        PrintError(u"patchwell-cli: verify: no package tree at "_s + report.treeRoot + u'\n');
    else if (!report.manifestFound)
        PrintError(u"patchwell-cli: verify: the tree has no manifest\n"_s);
    return report.Whole() ? kExitOk : kExitFailure;
}

} // namespace patchwell
