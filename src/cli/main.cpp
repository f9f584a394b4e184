#include "cli/CatalogueCommands.h"
#include "cli/CliCommand.h"
#include "cli/CliText.h"
#include "cli/DownloadCommands.h"
#include "cli/HistoryCommand.h"
#include "cli/PruneCommand.h"
#include "cli/SignatureCommand.h"
#include "cli/SyncCommand.h"
#include "cli/TransferCommands.h"
#include "cli/VerifyCommand.h"
#include "platform/Settings.h"
#include "platform/StopSignals.h"
#include "platform/SystemStandIn.h"
#include "platform/Terminal.h"
#include "platform/TransferLog.h"
#include "transfer/TransferStop.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcessEnvironment>

#include <atomic>
#include <optional>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

std::atomic<bool> g_quiet = false;
std::atomic<bool> g_verbose = false;

// The shell's status for a program ended by SIGINT.
constexpr int kExitInterrupted = 130;

constexpr char kSettingsHelp[] =
    "Settings options may come before or after the command; the command line wins over the\n"
    "environment (PATCHWELL_SERVER, ...), which wins over the settings file.\n";

} // namespace

const std::vector<CliCommand>& CliCommands()
{
    static const std::vector<CliCommand> commands = {
        {"paths", "paths",
         "Prints where the program keeps its data, one NAME<TAB>PATH a line; creates nothing.",
         &PathsCommand},
        {"fetch", "fetch",
         "Fetches the size list and the scrambled databases from the console server into the\n"
         "program folder.",
         &FetchCommand},
        {"decrypt", "decrypt SOURCE DESTINATION",
         "Unscrambles a database file (a plain one is copied as it is).", &DecryptCommand},
        {"size", "size URL", "Prints a package's size: the byte count and the size text.",
         &SizeCommand},
        {"list", kListUsage, kListHelp, &ListCommand},
        {"download", kDownloadUsage, kDownloadHelp, &DownloadCommand},
        {"sync", kSyncUsage, kSyncHelp, &SyncCommand},
        {"prune", kPruneUsage, kPruneHelp, &PruneCommand},
        {"verify", kVerifyUsage,
         "Audits the package tree against its manifest, one KIND<TAB>PATH[<TAB>DETAIL] line a\n"
         "finding, then a summary; --json prints one object. With --publisher, also checks\n"
         "every package's Authenticode signature against --publisher-roots. Exit 0 only when\n"
         "the tree is whole (and, with --publisher, every package passes).",
         &VerifyCommand},
        {"signature", kSignatureUsage, kSignatureHelp, &SignatureCommand},
        {"history", kHistoryUsage, kHistoryHelp, &HistoryCommand},
    };
    return commands;
}

void PrintOut(const QString& text)
{
    PrintOutUtf8(text.toUtf8());
}

void PrintOutUtf8(QByteArrayView text)
{
    std::fwrite(text.data(), 1, static_cast<size_t>(text.size()), stdout);
}

void PrintError(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

void PrintProblem(const QString& command, const QString& what)
{
    // What a server, a catalogue or a file name put in it reaches no terminal raw.
    PrintError(u"patchwell-cli: "_s + (command.isEmpty() ? QString() : command + u": "_s) +
               ShownText(what) + u'\n');
}

int UsageError(const char* command, const QString& why)
{
    for (const auto& known : CliCommands()) {
        if (qstrcmp(known.name, command) == 0) {
            PrintError(u"patchwell-cli: "_s + QString::fromLatin1(command) + u": "_s + why +
                       u"\nusage: patchwell-cli [options] "_s + QString::fromLatin1(known.usage) +
                       u'\n');
            return kExitUsage;
        }
    }
    PrintProblem(QString::fromLatin1(command), why);
    return kExitUsage;
}

bool Quiet()
{
    return g_quiet;
}

void SetQuiet(bool quiet)
{
    g_quiet = quiet;
}

bool Verbose()
{
    return g_verbose;
}

namespace {

QString CommandSummary()
{
    QString text = u"Commands:\n"_s;
    for (const auto& command : CliCommands())
        text += u"  patchwell-cli [options] "_s + QString::fromLatin1(command.usage) + u'\n';
    text += u"  patchwell-cli help [COMMAND]\n"_s;
    return text;
}

const CliCommand* FindCommand(const QString& name)
{
    for (const auto& command : CliCommands()) {
        if (name == QLatin1StringView(command.name))
            return &command;
    }
    return nullptr;
}

QString CommandHelp(const CliCommand& command)
{
    return u"usage: patchwell-cli [options] "_s + QString::fromLatin1(command.usage) + u"\n\n"_s +
           QString::fromLatin1(command.help) + u"\n\n"_s + QString::fromLatin1(kSettingsHelp) +
           u"Settings options: see patchwell-cli --help.\n"_s;
}

// The words of a command line: the settings options wherever they stand, the program's
// own flags, and the command with its own words in their order.
struct SplitArguments
{
    QStringList settings; // as QCommandLineParser takes them, program name first
    QStringList command;  // the command and its words
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool verbose = false;
    QString error;
};

SplitArguments Split(const QStringList& arguments)
{
    SplitArguments split;
    split.settings.append(arguments.value(0));
    const QStringList names = SettingsOptionNames();
    const QStringList flags = SettingsFlagNames();
    bool commandSeen = false;
    bool endOfOptions = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (endOfOptions || !word.startsWith(u'-') || word == u"-"_s) {
            commandSeen = true;
            split.command.append(word);
            continue;
        }
        if (word == u"--"_s) {
            // What follows is the command's, even when it looks like an option.
            endOfOptions = commandSeen;
            if (!commandSeen)
                continue;
            split.command.append(word);
            continue;
        }
        const QString name = word.startsWith(u"--"_s) ? word.mid(2).section(u'=', 0, 0) : QString();
        if (flags.contains(name)) {
            split.settings.append(word);
            continue;
        }
        // `verify --publisher` asks for the publisher check; --publisher NAME names an
        // allowed signer, and after verify asks for the check as well.
        if (word == u"--publisher"_s &&
            (i + 1 >= arguments.size() || arguments[i + 1].startsWith(u'-'))) {
            split.command.append(word);
            continue;
        }
        if (name == u"publisher"_s && commandSeen && split.command.value(0) == u"verify"_s &&
            !split.command.contains(u"--publisher"_s))
            split.command.append(u"--publisher"_s);
        if (names.contains(name)) {
            split.settings.append(word);
            if (!word.contains(u'=')) {
                if (i + 1 >= arguments.size()) {
                    split.error = word + u" needs a value"_s;
                    return split;
                }
                split.settings.append(arguments[++i]);
            }
            continue;
        }
        if (word == u"--quiet"_s || word == u"-q"_s) {
            split.quiet = true;
            continue;
        }
        // Long only: -v is the version, as it always was.
        if (word == u"--verbose"_s) {
            split.verbose = true;
            continue;
        }
        if (word == u"--help"_s || word == u"-h"_s || word == u"--help-all"_s) {
            split.help = true;
            continue;
        }
        if (!commandSeen) {
            // After the command, --version is the OS-version filter of list and download.
            if (word == u"--version"_s || word == u"-v"_s) {
                split.version = true;
                continue;
            }
            split.error = u"unknown option "_s + word;
            return split;
        }
        split.command.append(word);
    }
    return split;
}

} // namespace
} // namespace patchwell

int main(int argc, char** argv)
{
    using namespace patchwell;
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"patchwell-cli"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(PATCHWELL_VERSION));

    const SplitArguments split = Split(QCoreApplication::arguments());
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Patchwell without a window.\n\n"_s + CommandSummary() +
                                     u'\n' + QString::fromLatin1(kSettingsHelp));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption({u"q"_s, u"quiet"_s},
                                        u"No progress and no notices on standard error, only "
                                        u"errors."_s));
    parser.addOption(QCommandLineOption(
        u"verbose"_s, u"Also each request, status, redirect, validator and retry of the "
                      u"transfers on standard error (never a password)."_s));
    AddSettingsOptions(parser);
    if (!split.error.isEmpty()) {
        PrintProblem({}, split.error);
        PrintError(u"usage: patchwell-cli [options] COMMAND ... (see patchwell-cli --help)\n"_s);
        return kExitUsage;
    }
    if (!parser.parse(split.settings)) {
        PrintProblem({}, parser.errorText());
        return kExitUsage;
    }
    SetQuiet(split.quiet && !split.verbose);
    g_verbose = split.verbose;

    QStringList command = split.command;
    if (!command.isEmpty() && command.front() == u"help"_s) {
        if (command.size() == 1) {
            PrintOut(parser.helpText());
            return kExitOk;
        }
        const CliCommand* known = FindCommand(command[1]);
        if (!known) {
            PrintProblem({}, u"unknown command "_s + command[1]);
            return kExitUsage;
        }
        PrintOut(CommandHelp(*known));
        return kExitOk;
    }
    if (split.version) {
        PrintOut(u"patchwell-cli "_s + QCoreApplication::applicationVersion() + u'\n');
        return kExitOk;
    }
    if (command.isEmpty()) {
        if (split.help) {
            PrintOut(parser.helpText());
            return kExitOk;
        }
        PrintError(u"patchwell-cli: no command given\n\n"_s + CommandSummary());
        return kExitUsage;
    }
    const CliCommand* known = FindCommand(command.front());
    if (!known) {
        PrintError(u"patchwell-cli: unknown command "_s + command.front() + u"\n\n"_s +
                   CommandSummary());
        return kExitUsage;
    }
    if (split.help) {
        PrintOut(CommandHelp(*known));
        return kExitOk;
    }
    // Only `paths` reads settings without writing anything; the others make the program
    // folder where they need it.
    const SettingsResult resolved = ResolveSettings(
        parser, QProcessEnvironment::systemEnvironment(), ExecutableFolder(), false);
    // A setting's problem names where the setting came from; the command's usage would
    // only hide it.
    for (const QString& warning : resolved.warnings)
        PrintProblem(u"warning"_s, warning);
    if (!resolved.error.isEmpty()) {
        PrintProblem(QString::fromLatin1(known->name), resolved.error);
        return kExitUsage;
    }
    // Ctrl-C or SIGTERM stops the work cleanly: transfers end, partial files stay for
    // resuming, the plain copies go; a second one ends the program at once.
    // Retries are said (unless --quiet), and with --verbose every request's story.
    if (!Quiet()) {
        const QString prefix = u"patchwell-cli: "_s + QString::fromLatin1(known->name) + u": "_s;
        const bool clearLine = IsCapableTerminal(kStandardError) && !Verbose();
        SetTransferLog(
            [prefix, clearLine](TransferLogLevel level, const QString& line) {
                PrintError((clearLine ? u"\r\x1b[K"_s : QString()) +
                           (level == TransferLogLevel::Notice ? prefix : QString()) + line + u'\n');
            },
            Verbose());
    }
    std::optional<StopSignals> stopOnSignals;
    stopOnSignals.emplace([] { ProcessTransferStop().request_stop(); });
    const int status = known->run(resolved.settings, command.mid(1));
    if (ProcessTransferStop().stop_requested()) {
        PrintProblem(QString::fromLatin1(known->name),
                     u"interrupted, partial files kept for resuming"_s);
        return kExitInterrupted;
    }
    return status;
}
