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

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

struct Place
{
    SafeFolder folder;
    QString name;
};

Place Open(const QString& path, QString* error)
{
    const QFileInfo info(QDir::cleanPath(path));
    auto folder = SafeFolder::Open(info.absolutePath());
    if (!folder) {
        SetError(error, folder.Failure().Reason());
        return {SafeFolder(), info.fileName()};
    }
    return {std::move(*folder), info.fileName()};
}

// The bytes of name in folder; nullopt with *failed false when there is nothing there.
std::optional<QByteArray> ReadIn(const Place& place, bool* failed, QString* error)
{
    *failed = false;
    const auto status = place.folder.Stat(place.name);
    if (!status)
        return std::nullopt;
    const auto file = place.folder.OpenForReading(place.name);
    if (!file) {
        *failed = true;
        SetError(error, file.Failure().Reason());
        return std::nullopt;
    }
    QFile reader;
    if (!reader.open(file->Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *failed = true;
        SetError(error, place.folder.Path() + u'/' + place.name + u": "_s + reader.errorString());
        return std::nullopt;
    }
    return reader.readAll();
}

// Writes content under a temporary name of our own and renames it over the file:
// whatever stands under the name (a link too) is replaced, never written through.
bool ReplaceIn(const Place& place, const QByteArray& content, mode_t mode, QString* error)
{
    const QString temporary = u"."_s + place.name + u".new"_s;
    place.folder.Remove(temporary);
    const auto file = place.folder.OpenOwnFile(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file) {
        SetError(error, file.Failure().Reason());
        return false;
    }
    if (::fchmod(file->Get(), mode) != 0 ||
        !WriteAll(file->Get(), content.constData(), static_cast<std::size_t>(content.size())) ||
        !SyncDescriptor(file->Get())) {
        SetError(error, FileErrorText(place.folder.Path() + u'/' + place.name, errno));
        place.folder.Remove(temporary);
        return false;
    }
    if (const Error renamed = place.folder.Rename(temporary, place.folder, place.name)) {
        SetError(error, renamed.Reason());
        place.folder.Remove(temporary);
        return false;
    }
    place.folder.Sync();
    return true;
}

// Refuses what may not be replaced: a link (someone meant the file to be elsewhere),
// anything but a regular file, another user's file. The mode to keep, when allowed.
std::optional<mode_t> ReplaceableMode(const Place& place, QString* error)
{
    const auto status = place.folder.Stat(place.name);
    const QString shown = place.folder.Path() + u'/' + place.name;
    if (!status)
        return kNewFileMode;
    if (S_ISLNK(status->st_mode)) {
        SetError(error, shown + u": is a symbolic link; name the file itself with --settings"_s);
        return std::nullopt;
    }
    if (!S_ISREG(status->st_mode)) {
        SetError(error, shown + u": is not a regular file"_s);
        return std::nullopt;
    }
    if (status->st_uid != ::geteuid()) {
        SetError(error, shown + u": belongs to another user"_s);
        return std::nullopt;
    }
    return static_cast<mode_t>(status->st_mode & 07777);
}

template <typename Change> Error UnderLock(const QString& path, Change change)
{
    const QString operation = u"cannot write "_s + QDir::toNativeSeparators(path);
    QString reason;
    QLockFile lock(path + QString::fromUtf16(kLockSuffix));
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(kLockWaitMs)) {
        return Error::Failed(lock.error() == QLockFile::LockFailedError
                                 ? u"another program holds it"_s
                                 : u"its lock file cannot be created"_s)
            .Prefixed(operation);
    }
    const Place place = Open(path, &reason);
    if (place.folder.Valid() && change(place, &reason))
        return {};
    return Error::Failed(reason).Prefixed(operation);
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
    return UnderLock(path, [&](const Place& place, QString* reason) {
        const auto mode = ReplaceableMode(place, reason);
        if (!mode)
            return false;
        bool failed = false;
        QByteArray bytes = ReadIn(place, &failed, reason).value_or(QByteArray());
        if (failed)
            return false;
        for (const auto& [key, value] : values)
            bytes = PrivateProfile::WithValue(bytes, kSection, key, value);
        return ReplaceIn(place, bytes, *mode, reason);
    });
}

Result<std::optional<QByteArray>> ReadSettingsFile(const QString& path)
{
    QString reason;
    const Place place = Open(path, &reason);
    if (!place.folder.Valid())
        return Error::Failed(reason);
    bool failed = false;
    std::optional<QByteArray> bytes = ReadIn(place, &failed, &reason);
    if (failed)
        return Error::Failed(reason);
    return Result<std::optional<QByteArray>>(std::move(bytes));
}

Error RestoreSettingsFile(const QString& path, const std::optional<QByteArray>& bytes)
{
    return UnderLock(path, [&](const Place& place, QString* reason) {
        const auto mode = ReplaceableMode(place, reason);
        if (!mode)
            return false;
        if (!bytes)
            return place.folder.Remove(place.name);
        return ReplaceIn(place, *bytes, *mode, reason);
    });
}

} // namespace patchwell
