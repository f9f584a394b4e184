#include "cli/CatalogueCommands.h"
#include "cli/CliCommand.h"
#include "cli/DownloadCommands.h"
#include "cli/TransferCommands.h"
#include "cli/VerifyCommand.h"
#include "platform/Settings.h"
#include "platform/StopSignals.h"
#include "platform/SystemStandIn.h"
#include "transfer/TransferStop.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcessEnvironment>

#include <optional>

using namespace Qt::StringLiterals;

namespace patchwell {

const std::vector<CliCommand>& CliCommands()
{
    static const std::vector<CliCommand> commands = {
        {"paths", "paths", &PathsCommand},
        {"fetch", "fetch", &FetchCommand},
        {"decrypt", "decrypt SOURCE DESTINATION", &DecryptCommand},
        {"size", "size URL", &SizeCommand},
        {"list", kListUsage, &ListCommand},
        {"download", kDownloadUsage, &DownloadCommand},
        {"verify", kVerifyUsage, &VerifyCommand},
    };
    return commands;
}

void PrintOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void PrintError(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

namespace {

QString CommandSummary()
{
    QString text = u"Commands:\n"_s;
    for (const auto& command : CliCommands())
        text += u"  patchwell-cli [options] "_s + QString::fromLatin1(command.usage) + u'\n';
    return text;
}

} // namespace
} // namespace patchwell

int main(int argc, char** argv)
{
    using namespace patchwell;
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"patchwell-cli"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(PATCHWELL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Patchwell without a window.\n\n"_s + CommandSummary());
    parser.addHelpOption();
    parser.addVersionOption();
    AddSettingsOptions(parser);
    parser.addPositionalArgument(u"command"_s, u"What to do (see Commands)."_s);
    // Options after the command belong to it.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!parser.parse(QCoreApplication::arguments())) {
        PrintError(u"patchwell-cli: "_s + parser.errorText() + u"\n"_s);
        return kExitUsage;
    }
    // Without a window there are no Qt options to add, so --help-all is --help.
    if (parser.isSet(u"help"_s) || parser.isSet(u"help-all"_s)) {
        PrintOut(parser.helpText());
        return kExitOk;
    }
    if (parser.isSet(u"version"_s)) {
        PrintOut(u"patchwell-cli "_s + QCoreApplication::applicationVersion() + u'\n');
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        PrintError(u"patchwell-cli: no command given\n\n"_s + CommandSummary());
        return kExitUsage;
    }
    const SettingsResult resolved =
        ResolveSettings(parser, QProcessEnvironment::systemEnvironment(), ExecutableFolder());
    if (!resolved.error.isEmpty()) {
        PrintError(u"patchwell-cli: "_s + resolved.error + u'\n');
        return kExitUsage;
    }
    for (const auto& command : CliCommands()) {
        if (positional.front() != QLatin1StringView(command.name))
            continue;
        // Ctrl-C or SIGTERM stops the transfers cleanly: partial files stay for resuming.
        std::optional<StopSignals> stopOnSignals;
        if (positional.front() == u"download"_s || positional.front() == u"fetch"_s)
            stopOnSignals.emplace([] { ProcessTransferStop().request_stop(); });
        return command.run(resolved.settings, positional.mid(1));
    }
    PrintError(u"patchwell-cli: unknown command "_s + positional.front() + u"\n\n"_s +
               CommandSummary());
    return kExitUsage;
}
