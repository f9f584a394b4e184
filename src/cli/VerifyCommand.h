#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kVerifyUsage[] = "verify [--json]";

// Audits the package tree against its manifest and the catalogue: one line a finding,
// then a summary. Exit status 0 only when the tree is whole.
int VerifyCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
