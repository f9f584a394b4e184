/*
 * Runs the command-line commands that fetch the databases, decrypt a database file and ask for the
 * size of a remote file. Each one checks its word count before doing any work, hands the job to
 * the transfer code and turns the outcome into an exit status. Results go to standard output, and
 * usage or failure messages from here go to standard error.
 */
#include "cli/TransferCommands.h"

#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/RemoteSize.h"

using namespace Qt::StringLiterals;

namespace patchwell {

int FetchCommand(const Settings& settings, const QStringList& arguments)
{
    if (!arguments.isEmpty()) {
        PrintError(u"patchwell-cli: fetch takes no arguments\n"_s);
        return kExitUsage;
    }
    CliObserver observer;
    // The observer is declared before the context built on it, so it is destroyed after it.
    const DownloadContext context(observer, TransferOptions::FromSettings(settings));
    return RunStartupFetch(settings, context) == 0 ? kExitOk : kExitFailure;
}

int DecryptCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.size() != 2) {
        PrintError(u"patchwell-cli: usage: decrypt SOURCE DESTINATION\n"_s);
        return kExitUsage;
    }
    if (!DecryptDatabaseFile(arguments[0], arguments[1], settings.key)) {
        PrintError(u"patchwell-cli: cannot unscramble "_s + arguments[0] + u" into "_s +
                   arguments[1] + u'\n');
        return kExitFailure;
    }
    return kExitOk;
}

int SizeCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.size() != 1) {
        PrintError(u"patchwell-cli: usage: size URL\n"_s);
        return kExitUsage;
    }
    QString sizeText;
    QString failure;
    const std::int64_t bytes = QueryRemoteSize(
        arguments[0], sizeText, TransferOptions::FromSettings(settings), {}, &failure);
    // The failure text decides, not the byte count, so no value of bytes is taken for an error.
    if (!failure.isEmpty()) {
        // The address passes through WithoutUserInfo before it is shown, as it may carry a name
        // and password.
        PrintError(u"patchwell-cli: size: "_s + WithoutUserInfo(arguments[0]) + u": "_s + failure +
                   u'\n');
        return kExitFailure;
    }
    PrintOut(QString::number(bytes) + u'\t' + sizeText + u'\n');
    return kExitOk;
}

} // namespace patchwell
