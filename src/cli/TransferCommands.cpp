#include "cli/TransferCommands.h"

#include "cli/CliCommand.h"
#include "cli/CliObserver.h"
#include "platform/SafeFolder.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"
#include "transfer/RemoteSize.h"

using namespace Qt::StringLiterals;

namespace patchwell {

int FetchCommand(const Settings& settings, const QStringList& arguments)
{
    if (!arguments.isEmpty())
        return UsageError("fetch", u"takes no arguments"_s);
    CliObserver observer(u"fetch"_s);
    observer.SetServerHint(ServerSettingHint(settings));
    const DownloadContext context(observer, TransferOptions::FromSettings(settings));
    if (RunStartupFetch(settings, context) != 0)
        return kExitFailure;
    // A success says so: a script's log then shows which server filled which folder.
    observer.Notice(u"fetched %1 files from %2 into %3"_s.arg(DatabaseFiles().size())
                        .arg(settings.server, settings.programFolder));
    return kExitOk;
}

int DecryptCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.size() != 2)
        return UsageError("decrypt", u"needs SOURCE and DESTINATION"_s);
    if (DecryptDatabaseFile(arguments[0], arguments[1], settings.key, FileTrust::AsNamed)) {
        PrintProblem(u"decrypt"_s,
                     u"cannot unscramble "_s + arguments[0] + u" into "_s + arguments[1]);
        return kExitFailure;
    }
    // The copy is made whatever it holds; a key that is not the console's is said.
    if (const auto copy = OpenNamedFile(arguments[1]);
        copy && copy->Valid() && !FileLooksLikeCatalogueText(copy->Get()))
        PrintProblem(u"decrypt: warning"_s,
                     arguments[1] + u" is not text: "_s + KeySettingHint(settings));
    return kExitOk;
}

int SizeCommand(const Settings& settings, const QStringList& arguments)
{
    if (arguments.size() != 1)
        return UsageError("size", u"needs one URL"_s);
    const Result<std::int64_t> bytes =
        QueryRemoteSize(arguments[0], TransferOptions::FromSettings(settings));
    if (!bytes) {
        PrintProblem(u"size"_s, WithoutUserInfo(arguments[0]) + u": "_s + bytes.Failure().Reason());
        return kExitFailure;
    }
    PrintOut(QString::number(*bytes) + u'\t' + FormatSizeText(*bytes) + u'\n');
    return kExitOk;
}

} // namespace patchwell
