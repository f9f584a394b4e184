#pragma once

#include "platform/Error.h"
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

class QCommandLineParser;

namespace patchwell {

using ScrambleKey = std::array<std::uint8_t, 8>;

// What the program reads from its settings file, the environment and the command line
// (the latter winning). Paths are absolute once resolved.
struct Settings
{
    QString server;        // console server, HOST[:PORT]
    QString docsHost;      // documentation site host
    QString caFile;        // CA bundle for TLS; empty = the system's
    ScrambleKey key{};     // database scrambling key
    QString programFolder; // base of every data path
    // Where programFolder came from: "command-line", "environment", "settings-file",
    // "executable-folder" or "user-data-folder".
    QString programFolderSource;
    QString plainFolder;       // where plain database copies go
    QString registryFile;      // the registry and shell-folder stand-in
    QString settingsFile;      // the file the settings were read from, if any
    QString proxy;             // empty: direct; "system": the *_proxy variables; else a URL
    int retries = 0;           // further attempts after a transient transfer failure
    bool retriesGiven = false; // a setting named retries (sync has a default of its own)
    // A transfer slower than minSpeed bytes a second for minSpeedTime seconds fails.
    std::int64_t minSpeed = kDefaultMinSpeed;
    int minSpeedTime = kDefaultMinSpeedTime;
    // Packages a download run fetches at a time; 1 fetches them one after another.
    int parallelDownloads = 1;
    // A database (or the size list) larger than this many bytes, or still arriving this
    // many seconds after its transfer began, fails; 0: no limit.
    std::int64_t databaseMaxSize = kDefaultDatabaseMaxSize;
    int databaseTimeLimit = kDefaultDatabaseTimeLimit;
    // Bytes a second that all transfers of a run share; 0: no limit.
    std::int64_t limitRate = 0;
    // The publisher check: the PEM roots of the vendors' code-signing certificates (empty:
    // no check), the signer names allowed (empty: any), and whether a format that carries
    // no signature fails.
    QString publisherRoots;
    QStringList publishers;
    bool requireSignature = false;
    // The Ed25519 private key (PEM) that signs SHA256SUMS; empty: no signature.
    QString signingKey;

    // What `sync` selects when its command line names no filter or catalogue: the
    // filter texts and the catalogue words ("windows", "third-party") of the settings.
    std::optional<QString> syncBit;
    std::optional<QString> syncOsVersion;
    std::optional<QString> syncSearch;
    QStringList syncCatalogues;

    // Where each setting that is not at its default came from, by option name, as a
    // message names it: "--retries", "PATCHWELL_RETRIES" or "FILE:LINE".
    std::map<QString, QString> origins;
    // The value as its origin spells it: "--retries abc", "PATCHWELL_RETRIES=abc",
    // "FILE:3: retries=abc"; "retries abc (the default)" for a default.
    QString Described(const QString& option, const QString& value) const;

    static constexpr std::int64_t kDefaultMinSpeed = 1024;
    static constexpr int kMaxParallelDownloads = 16;
    static constexpr int kDefaultMinSpeedTime = 60;
    // Far above any real console's databases (a few megabytes) and its slowest link.
    static constexpr std::int64_t kDefaultDatabaseMaxSize = std::int64_t(1) << 30;
    static constexpr int kDefaultDatabaseTimeLimit = 3600;

    static ScrambleKey DefaultKey();
    static QString DefaultServer();
    static QString DefaultDocsHost();
    static QString DefaultPlainFolder();
    static QString DefaultRegistryFile();
    // $XDG_DATA_HOME/patchwell, or ~/.local/share/patchwell.
    static QString UserDataFolder(const QProcessEnvironment& environment);
};

std::optional<ScrambleKey> ParseScrambleKey(const QString& hex);
QString FormatScrambleKey(const ScrambleKey& key);

// Options shared by both front ends.
void AddSettingsOptions(QCommandLineParser& parser);
// The keys of the settings file that are no option: the filters and catalogues of sync.
QStringList SyncSettingNames();
// Their names, without the dashes: those that take a value, and the flags.
QStringList SettingsOptionNames();
QStringList SettingsFlagNames();

// Whether text is HOST[:PORT] (a name, an IPv4 address or a bracketed IPv6 one, and a port
// from 1 to 65535): no scheme, no path, no user.
bool IsServerAddress(const QString& text);

struct SettingsResult
{
    Settings settings;
    QString error; // non-empty: a usage error the caller reports (exit status 2)
    // Settings that were ignored (an unknown key of the settings file), one line each,
    // naming the file and line.
    QStringList warnings;
};

// Resolves the settings after parser.process()/parse() has run. The program folder
// defaults to the executable's folder when this user may write there, otherwise to the
// user data folder, which is then created unless createProgramFolder is false (whoever
// writes there first makes it).
SettingsResult ResolveSettings(const QCommandLineParser& parser,
                               const QProcessEnvironment& environment,
                               const QString& executableFolder, bool createProgramFolder = true);

// Where the console server setting came from and where to change it, for a message
// about a server that could not be reached: "the server is HOST (the default); set it
// with --server, PATCHWELL_SERVER or server= in FILE".
QString ServerSettingHint(const Settings& settings);
// The same for the scrambling key, whose value is never shown: "the scrambling key is the
// default; set the console's key with --key, PATCHWELL_KEY or key= in FILE".
QString KeySettingHint(const Settings& settings);

// Creates the plain-copy folder readable by its owner only. It fails when it cannot, or
// when something else stands under its name: a link (which another account may have
// planted before the folder was made private) or another user's folder is never written
// into.
Error EnsurePrivateFolder(const QString& path);

} // namespace patchwell
