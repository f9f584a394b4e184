#include "transfer/DatabaseFetch.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr qint64 kDecryptChunkBytes = 1 << 20;

} // namespace

const std::vector<DatabaseFileInfo>& DatabaseFiles()
{
    static const std::vector<DatabaseFileInfo> files = {
        {DatabaseFile::SizeList,
         u"/uploaded/AppPolFile/Patchsize.BIN"_s,
         QString::fromLatin1(kSizeCacheName),
         {}},
        {DatabaseFile::Win10Urls, u"/uploaded/AppPolFile/WIN10_1234.BIN"_s, u"WIN10_1234.BIN"_s,
         u"Win10_1234Dec.ini"_s},
        {DatabaseFile::Win10Patches, u"/uploaded/AppPolFile/WIN10_5678.BIN"_s, u"WIN10_5678.BIN"_s,
         u"Win10_5678Dec.ini"_s},
        {DatabaseFile::ThirdPartyUrls, u"/uploaded/AppPolFile/MSTP_1234.BIN"_s, u"MSTP_1234.BIN"_s,
         u"MSTP_1234Dec.ini"_s},
        {DatabaseFile::ThirdPartyApps, u"/uploaded/AppPolFile/MSTP_5678.BIN"_s, u"MSTP_5678.BIN"_s,
         u"MSTP_5678Dec.ini"_s},
        {DatabaseFile::OsVersionUrls, u"/uploaded/AppPolFile/1234.BIN"_s, u"1234.BIN"_s,
         u"1234Dec.ini"_s},
        {DatabaseFile::OsVersions, u"/uploaded/AppPolFile/5678.BIN"_s, u"5678.BIN"_s,
         u"5678Dec.ini"_s},
    };
    return files;
}

const DatabaseFileInfo& DatabaseFileInfoOf(DatabaseFile file)
{
    for (const auto& info : DatabaseFiles()) {
        if (info.id == file)
            return info;
    }
    throw std::invalid_argument("unknown database file");
}

QString ConsoleServerUrl(const Settings& settings, const QString& remotePath)
{
    return u"https://"_s + settings.server + remotePath;
}

QString LocalCopyPath(const Settings& settings, DatabaseFile file)
{
    return settings.programFolder + u'/' + DatabaseFileInfoOf(file).localName;
}

QString PlainCopyPath(const Settings& settings, DatabaseFile file)
{
    const QString& name = DatabaseFileInfoOf(file).plainName;
    return name.isEmpty() ? QString() : settings.plainFolder + u'/' + name;
}

QString SizeCachePath(const Settings& settings)
{
    return LocalCopyPath(settings, DatabaseFile::SizeList);
}

int RunStartupFetch(const Settings& settings, const DownloadContext& context)
{
    // The size cache starts from the server's copy at every start.
    const QString sizeCache = SizeCachePath(settings);
    if (QFile::exists(sizeCache))
        QFile::remove(sizeCache);

    const auto& sizeList = DatabaseFileInfoOf(DatabaseFile::SizeList);
    DownloadContext fetch = context;
    fetch.expectedSizeIsKnown = false;
    const DownloadResult result =
        DownloadFile(fetch, ConsoleServerUrl(settings, sizeList.remotePath), sizeCache,
                     kDatabasePlaceholderSize);
    if (result == DownloadResult::Stopped)
        return 1;
    return (Succeeded(result) ? 0 : 1) + FetchDatabases(settings, context);
}

int FetchDatabases(const Settings& settings, const DownloadContext& context)
{
    // The expected size of a database is a placeholder, not its length.
    DownloadContext fetch = context;
    fetch.expectedSizeIsKnown = false;
    int failures = 0;
    for (const auto& info : DatabaseFiles()) {
        if (info.id == DatabaseFile::SizeList)
            continue;
        const DownloadResult result =
            DownloadFile(fetch, ConsoleServerUrl(settings, info.remotePath),
                         LocalCopyPath(settings, info.id), kDatabasePlaceholderSize);
        if (!Succeeded(result))
            ++failures;
        if (result == DownloadResult::Stopped)
            break;
    }
    return failures;
}

bool DecryptDatabaseFile(const QString& sourcePath, const QString& destinationPath,
                         const ScrambleKey& key)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile destination(destinationPath);
    if (!destination.open(QIODevice::WriteOnly))
        return false;

    QByteArray block(kDecryptChunkBytes, Qt::Uninitialized);
    QByteArray plain;
    qint64 offset = 0;
    for (;;) {
        const qint64 count = source.read(block.data(), block.size());
        if (count < 0) {
            destination.cancelWriting();
            return false;
        }
        if (count == 0)
            break;
        // At most two output bytes per input byte.
        plain.resize(2 * count);
        const char* in = block.constData();
        char* out = plain.data();
        for (qint64 i = 0; i < count; ++i) {
            const auto byte = static_cast<char>(static_cast<std::uint8_t>(in[i]) ^
                                                key[static_cast<std::size_t>((offset + i) % 8)]);
            // The plain copy is written as text: each line feed becomes CR LF.
            if (byte == '\n')
                *out++ = '\r';
            *out++ = byte;
        }
        plain.resize(out - plain.constData());
        if (destination.write(plain) != plain.size()) {
            destination.cancelWriting();
            return false;
        }
        offset += count;
    }
    return destination.commit();
}

bool DecryptDatabase(const Settings& settings, DatabaseFile file)
{
    const QString plain = PlainCopyPath(settings, file);
    if (plain.isEmpty() || !EnsurePrivateFolder(settings.plainFolder))
        return false;
    return DecryptDatabaseFile(LocalCopyPath(settings, file), plain, settings.key);
}

} // namespace patchwell
