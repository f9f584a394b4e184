/*
 * Declares the list sub-command and its usage text, with the signature that a CliCommand entry
 * runs.
 */
#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kListUsage[] =
    "list windows|third-party|import [FILE]|downloaded [--bit B] [--version V] [--search S] "
    "[--json]";

int ListCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
