#pragma once

#include "TestSupport.h"
#include "platform/Settings.h"
#include "transfer/DatabaseFetch.h"

#include <QDir>
#include <QTemporaryDir>

namespace patchwell::test {

// A program folder and a plain-copy folder in a temporary folder, with the databases
// written as the server would send them: the plain text scrambled with the key.
class CatalogueFolder
{
public:
    CatalogueFolder()
    {
        settings.programFolder = m_root.path() + QStringLiteral("/program");
        settings.plainFolder = m_root.path() + QStringLiteral("/plain");
        settings.key = Settings::DefaultKey();
        settings.docsHost = QStringLiteral("docs.example");
        QDir().mkpath(settings.programFolder);
    }

    static QByteArray Fixture(const QString& name)
    {
        return ReadBytes(QStringLiteral(PATCHWELL_FIXTURES "/catalogue/") + name);
    }

    // The scrambled form: every byte XOR key[i mod 8].
    QByteArray Scramble(QByteArray plain) const
    {
        for (qsizetype i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^
                                         settings.key[static_cast<std::size_t>(i % 8)]);
        return plain;
    }

    void WriteDatabase(DatabaseFile file, const QByteArray& plain) const
    {
        WriteBytes(LocalCopyPath(settings, file), Scramble(plain));
    }

    void RemoveDatabase(DatabaseFile file) const { QFile::remove(LocalCopyPath(settings, file)); }

    // The five fixture files, "{server}" replaced by server.
    void WriteFixtureDatabases(const QByteArray& server = "127.0.0.1:9") const
    {
        const auto withServer = [&](const char* name) {
            return Fixture(QString::fromLatin1(name)).replace("{server}", server);
        };
        WriteDatabase(DatabaseFile::Win10Patches, withServer("Win10_5678.ini"));
        WriteDatabase(DatabaseFile::Win10Urls, withServer("Win10_1234.ini"));
        WriteDatabase(DatabaseFile::OsVersions, withServer("5678.ini"));
        WriteDatabase(DatabaseFile::OsVersionUrls, withServer("1234.ini"));
        WriteBytes(SizeCachePath(settings), Fixture(QStringLiteral("PatchSize.ini")));
    }

    // A package file of `size` bytes where the package tree keeps it.
    void PlacePackage(const QString& section, const QString& key, const QString& fileName,
                      qint64 size) const
    {
        const QString folder =
            settings.programFolder + QStringLiteral("/RvWinUPD/") + section + u'/' + key;
        QDir().mkpath(folder);
        WriteBytes(folder + u'/' + fileName, QByteArray(size, 'p'));
    }

    QString Root() const { return m_root.path(); }

    Settings settings;

private:
    QTemporaryDir m_root;
};

} // namespace patchwell::test
