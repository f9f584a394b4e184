#include "platform/SettingsFile.h"

#include "platform/FileSync.h"
#include "platform/PrivateProfile.h"
#include "platform/SafeFolder.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kSection = u"Patchwell";
// The lock PrivateProfile's writers take, so that neither loses what the other wrote.
constexpr auto kLockSuffix = u".lock";
constexpr int kStaleLockMs = 30000;
constexpr int kLockWaitMs = 10000;
// New files are private: a proxy address may carry a password.
constexpr mode_t kNewFileMode = 0600;

struct Place
{
    SafeFolder folder;
    QString name;
};

Result<Place> Open(const QString& path)
{
    const QFileInfo info(QDir::cleanPath(path));
    auto folder = SafeFolder::Open(info.absolutePath());
    if (!folder)
        return folder.Failure();
    return Place{std::move(*folder), info.fileName()};
}

// The bytes of name in folder; nullopt when there is nothing there.
Result<std::optional<QByteArray>> ReadIn(const Place& place)
{
    const auto status = place.folder.Stat(place.name);
    if (!status)
        return std::optional<QByteArray>();
    const auto file = place.folder.OpenForReading(place.name);
    if (!file)
        return file.Failure();
    QFile reader;
    if (!reader.open(file->Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Error::Failed(place.folder.Path() + u'/' + place.name + u": "_s +
                             reader.errorString());
    return std::optional<QByteArray>(reader.readAll());
}

// Writes content under a temporary name of our own and renames it over the file:
// whatever stands under the name (a link too) is replaced, never written through.
Error ReplaceIn(const Place& place, const QByteArray& content, mode_t mode)
{
    const QString temporary = u"."_s + place.name + u".new"_s;
    place.folder.Remove(temporary);
    const auto file = place.folder.OpenOwnFile(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file)
        return file.Failure();
    if (::fchmod(file->Get(), mode) != 0 ||
        !WriteAll(file->Get(), content.constData(), static_cast<std::size_t>(content.size())) ||
        !SyncDescriptor(file->Get())) {
        const Error failed = FileFailure(place.folder.Path() + u'/' + place.name, errno);
        place.folder.Remove(temporary);
        return failed;
    }
    if (const Error renamed = place.folder.Rename(temporary, place.folder, place.name)) {
        place.folder.Remove(temporary);
        return renamed;
    }
    place.folder.Sync();
    return {};
}

// Refuses what may not be replaced: a link (someone meant the file to be elsewhere),
// anything but a regular file, another user's file. The mode to keep, when allowed.
Result<mode_t> ReplaceableMode(const Place& place)
{
    const auto status = place.folder.Stat(place.name);
    const QString shown = place.folder.Path() + u'/' + place.name;
    if (!status)
        return kNewFileMode;
    const auto refused = [&](const QString& why) { return Error(ErrorKind::Refused, shown + why); };
    if (S_ISLNK(status->st_mode))
        return refused(u": is a symbolic link; name the file itself with --settings"_s);
    if (!S_ISREG(status->st_mode))
        return refused(u": is not a regular file"_s);
    if (status->st_uid != ::geteuid())
        return refused(u": belongs to another user"_s);
    return static_cast<mode_t>(status->st_mode & 07777);
}

template <typename Change> Error UnderLock(const QString& path, Change change)
{
    const QString operation = u"cannot write "_s + QDir::toNativeSeparators(path);
    QLockFile lock(path + QString::fromUtf16(kLockSuffix));
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(kLockWaitMs)) {
        return Error::Failed(lock.error() == QLockFile::LockFailedError
                                 ? u"another program holds it"_s
                                 : u"its lock file cannot be created"_s)
            .Prefixed(operation);
    }
    const auto place = Open(path);
    if (!place)
        return place.Failure().Prefixed(operation);
    return change(*place).Prefixed(operation);
}

} // namespace

QString SettingSourceText(SettingSource source)
{
    switch (source) {
    case SettingSource::CommandLine:
        return u"option"_s;
    case SettingSource::Environment:
        return u"environment"_s;
    case SettingSource::SettingsFile:
        return u"settings file"_s;
    case SettingSource::Default:
        break;
    }
    return u"default"_s;
}

SettingsOrigin::SettingsOrigin(QStringList arguments, QProcessEnvironment environment,
                               QString executableFolder)
    : m_arguments(std::move(arguments)), m_environment(std::move(environment)),
      m_executableFolder(std::move(executableFolder))
{
    if (m_arguments.isEmpty())
        m_arguments.append(u"patchwell"_s);
}

SettingSource SettingsOrigin::SourceOf(const QString& option) const
{
    // One owner: the resolution that reads the settings also says where each came from.
    const SettingsResult resolved = Resolve(false);
    const auto found = resolved.settings.origins.find(option);
    if (found == resolved.settings.origins.end())
        return SettingSource::Default;
    if (found->second.startsWith(u"--"_s))
        return SettingSource::CommandLine;
    if (found->second.startsWith(u"PATCHWELL_"_s))
        return SettingSource::Environment;
    return SettingSource::SettingsFile;
}

SettingsResult SettingsOrigin::Resolve(bool createProgramFolder) const
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    AddSettingsOptions(parser);
    parser.parse(m_arguments);
    return ResolveSettings(parser, m_environment, m_executableFolder, createProgramFolder);
}

QString SettingsFileToWrite(const Settings& settings)
{
    if (!settings.settingsFile.isEmpty())
        return settings.settingsFile;
    return QDir::cleanPath(settings.programFolder + u"/patchwell.ini"_s);
}

Error WriteSettingsFile(const QString& path, const std::vector<std::pair<QString, QString>>& values)
{
    return UnderLock(path, [&](const Place& place) {
        const auto mode = ReplaceableMode(place);
        if (!mode)
            return mode.Failure();
        const auto read = ReadIn(place);
        if (!read)
            return read.Failure();
        QByteArray bytes = read->value_or(QByteArray());
        for (const auto& [key, value] : values)
            bytes = PrivateProfile::WithValue(bytes, kSection, key, value);
        return ReplaceIn(place, bytes, *mode);
    });
}

Result<std::optional<QByteArray>> ReadSettingsFile(const QString& path)
{
    const auto place = Open(path);
    if (!place)
        return place.Failure();
    return ReadIn(*place);
}

Error RestoreSettingsFile(const QString& path, const std::optional<QByteArray>& bytes)
{
    return UnderLock(path, [&](const Place& place) {
        const auto mode = ReplaceableMode(place);
        if (!mode)
            return mode.Failure();
        if (!bytes)
            return place.folder.Remove(place.name) ? Error() : Error::Failed({});
        return ReplaceIn(place, *bytes, *mode);
    });
}

} // namespace patchwell
