/*
 * Declares the signature command with its usage and help strings; the command parses its own
 * arguments and returns an exit code that is success only when the file passes.
 */
#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kSignatureUsage[] = "signature FILE [--json]";
inline constexpr char kSignatureHelp[] =
    "Prints the Authenticode signatures of FILE, each with its signer, signing time and\n"
    "chain up to the root it ends at (or the last certificate and its SHA-256\n"
    "fingerprint), then the verdict of --publisher-roots and --publisher on it, as a\n"
    "download would judge it. Exit 0 only when the file passes.";

int SignatureCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
