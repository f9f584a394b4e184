#pragma once

#include <QJsonObject>
#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kVerifyUsage[] = "verify [--publisher] [--signature PUBLIC.pem] [--json]";

struct TreeAuditReport;

// "N good, N missing, ...: the tree is whole" (or "is NOT whole").
QString AuditSummaryText(const TreeAuditReport& report);
// The report as `verify --json` prints it.
QJsonObject AuditAsJson(const TreeAuditReport& report);

// "publisher: N signed, N unsigned-format, N failed: every package passes" (or "NOT
// every package passes").
QString PublisherSummaryText(const TreeAuditReport& report);

// Audits the package tree against its manifest and the catalogue: one line a finding,
// then a summary; with --publisher, then one line a package's publisher check and its
// summary. Exit status 0 only when the tree is whole (and every package passes).
int VerifyCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
