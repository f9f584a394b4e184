/*
 * Gives the list command its usage line, its help text and its entry point.
 */
#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

inline constexpr char kListUsage[] =
    "list windows|third-party|import [FILE]|downloaded [--bit B] [--os-version V] [--search S] "
    "[--json]";

inline constexpr char kListHelp[] =
    "Prints the rows the window lists for a catalogue, tab separated, one row a line, after the\n"
    "same filters and search; works from the databases fetch left in the program folder.\n"
    "  --bit B             the OS bit filter (X86, X64 or All)\n"
    "  --os-version V      the OS version (or application) filter; --version V is the same\n"
    "  --search S          the search box's text (one or two characters change nothing)\n"
    "  --json              an array of objects, each with the patch's id";

// Has the shape of CliCommand::run: the arguments come without the command name and the settings
// options, and the result is the exit status.
int ListCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
