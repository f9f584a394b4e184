#pragma once

#include <QByteArrayView>
#include <QStringList>
#include <cstdio>

namespace patchwell {

struct Settings;

// Exit statuses of patchwell-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// One sub-command: its name, its usage line, what `COMMAND --help` says of it and what
// runs it. `arguments` are the words after the command name, the settings options taken
// out; Run returns the exit status.
struct CliCommand
{
    const char* name;
    const char* usage;
    const char* help;
    int (*run)(const Settings& settings, const QStringList& arguments);
};

// Every command the front end knows, in the order --help lists them.
const std::vector<CliCommand>& CliCommands();

int PathsCommand(const Settings& settings, const QStringList& arguments);

// Writes UTF-8 text to standard output / standard error.
void PrintOut(const QString& text);
void PrintOutUtf8(QByteArrayView text);
void PrintError(const QString& text);

// "patchwell-cli: COMMAND: WHAT", one line on standard error.
void PrintProblem(const QString& command, const QString& what);
// A usage error of the command: the problem and the command's usage line; returns
// kExitUsage.
int UsageError(const char* command, const QString& why);

// --quiet: no progress and no notices on standard error, errors only.
bool Quiet();
void SetQuiet(bool quiet);
// --verbose: the transfers' requests, statuses, redirects and validators as well; no
// progress line then, so that the lines stay readable.
bool Verbose();

} // namespace patchwell
