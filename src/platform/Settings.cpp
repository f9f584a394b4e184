/*
 * Gathers the program's settings from the command line, PATCHWELL_ environment variables, an INI
 * file and built-in defaults into one checked Settings value. AddSettingsOptions declares the
 * options before the caller parses. ResolveSettings then finds the settings file, attaches it to a
 * Sources object and picks and checks one value after another, stopping at the first error. While
 * picking, Sources notes in the Settings' own origins map where each value came from. Described
 * and the two hint functions read that map later, so that messages can name the option, variable
 * or file line to change.
 */
#include "platform/Settings.h"

#include "platform/Authenticode.h"
#include "platform/Ed25519.h"
#include "platform/PrivateProfile.h"
#include "platform/RateLimit.h"
#include "platform/SafeFolder.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kSettingsSection = u"Patchwell";

// One row of the option table. A null valueName marks a flag that takes no argument; it decides
// how AddSettingsOptions declares the option and which of the two name lists it lands in.
struct OptionSpec
{
    const char* name;
    const char* valueName;
    const char* help;
};

// A row here reaches the parser, the help, the name lists and the keys that UnknownKeyWarnings
// accepts. It does not make the setting take effect: the value still has to be picked in
// ResolveSettings or ResolvePublisherSettings.
constexpr OptionSpec kOptions[] = {
    {"server", "HOST[:PORT]", "Management console server that publishes the databases."},
    {"docs-host", "HOST", "Host of the documentation site opened by the help button."},
    {"ca-file", "FILE", "CA certificates that TLS peers are verified against."},
    {"key", "HEX", "Database scrambling key, 16 hexadecimal digits."},
    {"program-folder", "DIR",
     "Folder that holds the databases, the size cache and the package tree (default: the "
     "executable's folder when this user may write there and it is not in /usr, else "
     "$XDG_DATA_HOME/patchwell; patchwell-cli paths shows it)."},
    {"plain-folder", "DIR", "Private folder for the plain database copies."},
    {"registry", "FILE", "File that stands in for the registry and shell folders."},
    {"settings", "FILE",
     "Settings file (INI, section [Patchwell], keys named as the options, and for sync "
     "bit, os-version, search and catalogues; an unknown key is a warning; default: "
     "patchwell.ini in the program folder)."},
    {"proxy", "URL|system",
     "Proxy for every transfer; \"system\" takes https_proxy, http_proxy and no_proxy "
     "from the environment (default: direct connections)."},
    {"retries", "N",
     "Further attempts after a transient transfer failure (the network, a time-out, or "
     "the status 408, 429, 500, 502, 503 or 504), after 1 s, 2 s, 4 s... or the wait the "
     "server's Retry-After asks, at most 120 s (default 0; for sync 3)."},
    {"min-speed", "BYTES",
     "A transfer slower than this many bytes a second for --min-speed-time seconds "
     "fails (default 1024; 0: no minimum)."},
    {"min-speed-time", "SECONDS", "The window of --min-speed (default 60)."},
    {"database-max-size", "BYTES",
     "A database larger than this fails its fetch (default 1073741824; 0: no limit)."},
    {"database-time-limit", "SECONDS",
     "A database still arriving this long after its fetch began fails (default 3600; 0: no "
     "limit)."},
    {"parallel-downloads", "N",
     "Packages a download run fetches at a time, 1 to 16 (default 1: one after another)."},
    {"limit-rate", "RATE",
     "Bytes a second that all transfers of a run share, side by side or not, with k, M or G "
     "for 1024, 1024² or 1024³ (2M: 2 MiB/s; default 0: no limit)."},
    {"publisher-roots", "FILE",
     "PEM bundle of the vendors' code-signing root certificates; with it every package of "
     "a signed format (.msu .cab .exe .msi .cat .dll .sys) enters the tree only with a valid "
     "Authenticode signature chaining to one of them (default: no check). On Windows, "
     "\"system\" trusts what Windows trusts for code signing instead."},
    {"publisher", "NAME",
     "Organisation or common name of an allowed signer; repeat for more (environment and "
     "settings file: separated by \";\"; default: any signer chaining to the roots)."},
    {"require-signature", nullptr,
     "With --publisher-roots, a package of a format that carries no Authenticode signature "
     "fails instead of passing (environment and settings file: 1 or true)."},
    {"signing-key", "FILE",
     "Ed25519 private key (PEM, as openssl genpkey -algorithm ed25519 makes it) that signs "
     "SHA256SUMS into SHA256SUMS.sig whenever a run changes the package tree (default: no "
     "signature)."},
};

// For example, min-speed-time becomes PATCHWELL_MIN_SPEED_TIME. Described recognises an
// environment origin by this prefix, so the two must change together.
QString EnvironmentName(const char* option)
{
    return u"PATCHWELL_"_s + QString::fromLatin1(option).toUpper().replace(u'-', u'_');
}

// The keys of the settings file (and PATCHWELL_ variables) that only sync reads.
constexpr const char* kSyncSettings[] = {"bit", "os-version", "search", "catalogues"};

// A null source lets a caller tell a fallback from a given value even when both texts are equal;
// the program folder's source and the sync settings depend on it.
struct Picked
{
    QString value;
    const char* source; // "command-line", "environment", "settings-file" or nullptr: the fallback
};

// Where settings come from: the command line, then the environment, then the settings
// file, then the default. Records where each value it hands out came from.
class Sources
{
public:
    // Keeps references, so the parser, the environment and the origins map must outlive this
    // object. No file is attached yet: until UseFile is called, Pick sees just the command line
    // and the environment.
    Sources(const QCommandLineParser& parser, const QProcessEnvironment& environment,
            std::map<QString, QString>& origins)
        : m_parser(parser), m_environment(environment), m_origins(origins)
    {}

    // Replaces the file layer. An empty path or a file that fails to load leaves no document, and
    // Pick then goes from the environment straight to the fallback.
    void UseFile(const QString& path)
    {
        m_file = path;
        m_document = path.isEmpty()
                         ? nullptr
                         : PrivateProfile::Load(path, FileTrust::AsNamed).ValueOr(nullptr);
        m_lines.clear();
        if (m_document) {
            // Keys are case-folded to match the look-up in Pick, and try_emplace keeps the first
            // line when a key turns up more than once.
            for (const auto& [key, line] : m_document->KeyLines(kSettingsSection))
                m_lines.try_emplace(key.toCaseFolded(), line);
        }
    }
    const QString& File() const { return m_file; }
    // Null when no file is attached or it could not be loaded.
    const IniDocument* Document() const { return m_document.get(); }

    // The first source that has the setting wins. An empty variable or file value counts as not
    // set and falls through, but an option given on the command line wins even when its value is
    // empty. Each call also rewrites the origin of that name, so the latest call decides what
    // messages say.
    Picked Pick(const char* option, const QString& fallback) const
    {
        const QString name = QString::fromLatin1(option);
        // optionNames() lists the options found while parsing, so a name that the parser may not
        // define, such as bit, is simply not found. For a repeated option, value() returns the
        // last one.
        if (m_parser.optionNames().contains(name)) {
            m_origins[name] = u"--"_s + name;
            return {m_parser.value(name), "command-line"};
        }
        const QString variable = EnvironmentName(option);
        const QString fromEnvironment = m_environment.value(variable);
        if (!fromEnvironment.isEmpty()) {
            m_origins[name] = variable;
            return {fromEnvironment, "environment"};
        }
        if (m_document) {
            const QString fromFile = m_document->Value(kSettingsSection, name).value_or(QString());
            if (!fromFile.isEmpty()) {
                // The origin becomes "file:line", or the bare file path when no line is known for
                // the key.
                const auto line = m_lines.find(name.toCaseFolded());
                m_origins[name] =
                    m_file +
                    (line == m_lines.end() ? QString() : u':' + QString::number(line->second));
                return {fromFile, "settings-file"};
            }
        }
        // An earlier call may have recorded an origin; left in place, it would make Described
        // credit the default to that source.
        m_origins.erase(name);
        return {fallback, nullptr};
    }

private:
    const QCommandLineParser& m_parser;
    const QProcessEnvironment& m_environment;
    // Refers to the caller's map, which is why the const Pick can still write to it.
    std::map<QString, QString>& m_origins;
    QString m_file;
    std::shared_ptr<const IniDocument> m_document;
    // Case-folded key to its line number in the settings file.
    std::map<QString, int> m_lines;
};

// How many single-character edits turn a into b (a and b are short keys).
qsizetype EditDistance(const QString& a, const QString& b)
{
    // Levenshtein distance with a single row: after round i, row[j] is the cost of turning the
    // first i characters of a into the first j of b. Before round 1 that is j insertions.
    std::vector<qsizetype> row(static_cast<std::size_t>(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[static_cast<std::size_t>(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Holds the previous round's row[j - 1], which the inner loop has already overwritten by
        // the time it is needed.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const auto at = static_cast<std::size_t>(j);
            const qsizetype above = row[at];
            // The cheapest of deleting from a, inserting into a, and replacing or keeping a
            // character. Only a is case-folded, so b must already be lower case, as the option
            // names are. "retires" against "retries" costs 2, since a swap counts as two
            // replacements.
            row[at] = std::min({row[at] + 1, row[at - 1] + 1,
                                diagonal + (a[i - 1].toCaseFolded() == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// A line for each key of the settings file that no setting reads.
QStringList UnknownKeyWarnings(const Sources& sources)
{
    QStringList warnings;
    const IniDocument* document = sources.Document();
    if (!document)
        return warnings;
    // A file with sections but without ours probably has a misspelt header, which would silently
    // disable all its settings. A file with no section at all gives no warning.
    if (!document->HasSection(kSettingsSection)) {
        if (document->SectionCount() > 0)
            warnings.append(sources.File() +
                            u": no [Patchwell] section, so none of its settings is read"_s);
        return warnings;
    }
    // Both tables count: the sync keys have no row in kOptions and would be reported as unknown
    // without the second loop.
    QStringList known;
    for (const auto& option : kOptions)
        known.append(QString::fromLatin1(option.name));
    for (const char* name : kSyncSettings)
        known.append(QString::fromLatin1(name));
    for (const auto& [key, line] : document->KeyLines(kSettingsSection)) {
        if (known.contains(key, Qt::CaseInsensitive))
            continue;
        QString nearest;
        // An exclusive bound, so a suggestion is at most two edits away: "sever" suggests "server"
        // at distance 1. On a tie the name listed first stays, because the comparison is strict.
        qsizetype best = 3;
        for (const QString& name : known) {
            if (const qsizetype distance = EditDistance(key, name); distance < best) {
                best = distance;
                nearest = name;
            }
        }
        warnings.append(u"%1:%2: unknown setting \"%3\", ignored%4"_s.arg(sources.File())
                            .arg(line)
                            .arg(key, nearest.isEmpty()
                                          ? QString()
                                          : u" (did you mean \"%1\"?)"_s.arg(nearest)));
    }
    return warnings;
}

// Why a file a setting names cannot serve as a PEM bundle, or empty.
QString PemFileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return u"does not exist"_s;
    // Catches a folder or a device before the open; the result is a phrase that the caller appends
    // to its own message.
    if (!info.isFile())
        return u"is not a regular file"_s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"cannot be read: "_s + file.errorString();
    // Searches the first MiB for the marker and parses nothing, so this catches a wrong file, such
    // as a key or a DER certificate, but not a damaged certificate.
    if (!file.read(1 << 20).contains("-----BEGIN CERTIFICATE-----"))
        return u"holds no PEM certificate (-----BEGIN CERTIFICATE-----)"_s;
    return {};
}

// Whether the executable's folder may hold the program's data: this user may write there,
// and it is not in /usr, which belongs to the package manager and stays read-only even
// where root could write to it.
bool IsOwnFolder(const QString& folder)
{
    // Cleaning first resolves ".." by text, so "/opt/../usr/bin" is recognised as lying in /usr.
    // The slash in the prefix test keeps a sibling such as "/usrdata" from matching.
    const QString clean = QDir::cleanPath(folder);
    if (clean == u"/usr"_s || clean.startsWith(u"/usr/"_s))
        return false;
    // Creating files in a folder takes both write and search permission. A folder that does not
    // exist fails here too.
    return ::access(QFile::encodeName(clean).constData(), W_OK | X_OK) == 0;
}

// A setting that must be a whole number from 0 to maximum; nullopt otherwise.
std::optional<std::int64_t> Count(const QString& text, std::int64_t maximum)
{
    // The conversion itself refuses empty text, suffixes such as "10k", and numbers beyond 64
    // bits; blanks around the number are allowed.
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > maximum)
        return std::nullopt;
    return value;
}

// Makes a path absolute against base. With base "/srv/a", "../ca.pem" becomes "/srv/ca.pem". The
// callers here pass the current directory, so a relative path in the settings file is taken from
// there too, not from the file's own folder.
QString Absolute(const QString& path, const QString& base)
{
    // Empty means "not set" and must stay so; joined to base it would turn into the folder itself.
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

// The publisher check's settings into s; a usage error's text, or empty.
QString ResolvePublisherSettings(const QCommandLineParser& parser, const Sources& sources,
                                 const QString& cwd, Settings& s)
{
    const QString rootsValue = sources.Pick("publisher-roots", {}).value;
    // The word kSystemTrust is kept as it is, since Absolute would turn it into a file path below
    // the current directory.
    s.publisherRoots =
        rootsValue == QLatin1StringView(kSystemTrust) ? rootsValue : Absolute(rootsValue, cwd);
    // Names are separated by ";", as organisation names often hold a comma ("Contoso, Ltd").
    const QStringList named = parser.isSet(u"publisher"_s)
                                  ? parser.values(u"publisher"_s)
                                  : sources.Pick("publisher", {}).value.split(u';');
    // Splitting an empty text yields one empty name, and a closing ";" yields another. The loop
    // drops those and trims the rest, so "A; B;" gives "A" and "B".
    s.publishers.clear();
    for (const QString& name : named) {
        if (!name.trimmed().isEmpty())
            s.publishers.append(name.trimmed());
    }
    // The flag on the command line can only switch the check on and outranks a 0 or false set
    // elsewhere. Otherwise the text from the environment or the file decides, and an empty one
    // leaves the setting as it was.
    if (parser.isSet(u"require-signature"_s)) {
        s.requireSignature = true;
    } else {
        const QString text = sources.Pick("require-signature", {}).value.trimmed().toLower();
        if (text == u"1"_s || text == u"true"_s || text == u"yes"_s)
            s.requireSignature = true;
        else if (!text.isEmpty() && text != u"0"_s && text != u"false"_s && text != u"no"_s)
            return u"require-signature must be 1, true, 0 or false, not \"%1\" (%2)"_s.arg(
                text, s.origins[u"require-signature"_s]);
    }
    if (s.publisherRoots.isEmpty()) {
        // Without roots nothing would be checked, which the user did not ask for.
        if (!s.publishers.isEmpty())
            return u"--publisher needs --publisher-roots"_s;
        if (s.requireSignature)
            return u"--require-signature needs --publisher-roots"_s;
        return {};
    }
    // Returns before the file checks below, as there is no bundle to open in this case.
    if (s.publisherRoots == QLatin1StringView(kSystemTrust)) {
        if (!SystemTrustAvailable())
            return u"--publisher-roots system asks for the system's own code-signing trust, "
                   u"which only Windows has: give a PEM file of the vendors' root certificates"_s;
        return {};
    }
    QFile roots(s.publisherRoots);
    if (!QFileInfo(s.publisherRoots).isFile() || !roots.open(QIODevice::ReadOnly))
        return u"Cannot read the publisher roots file "_s + s.publisherRoots;
    // The same first-MiB marker search as in PemFileProblem; the certificates themselves are not
    // parsed here.
    if (!roots.read(1 << 20).contains("-----BEGIN CERTIFICATE-----"))
        return u"The publisher roots file "_s + s.publisherRoots +
               u" holds no PEM certificate (-----BEGIN CERTIFICATE-----)"_s;
    return {};
}

} // namespace

ScrambleKey Settings::DefaultKey()
{
    return {0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0x2D, 0xC4};
}

QString Settings::DefaultServer()
{
    return u"127.0.0.1:8443"_s;
}

QString Settings::DefaultDocsHost()
{
    return u"docs.patchwell.example"_s;
}

// Reads two digits per byte, the first pair into key[0]; upper and lower case are both accepted.
std::optional<ScrambleKey> ParseScrambleKey(const QString& hex)
{
    if (hex.size() != 16)
        return std::nullopt;
    ScrambleKey key{};
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        const uint byte = hex.mid(i * 2, 2).toUInt(&ok, 16);
        // The number conversion accepts a sign or a leading blank, so "+5" would pass as one byte
        // without the check of both characters.
        if (!ok || !hex[i * 2].isLetterOrNumber() || !hex[i * 2 + 1].isLetterOrNumber())
            return std::nullopt;
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte);
    }
    return key;
}

// The inverse of ParseScrambleKey. The padding to two digits matters: a byte of 0x0F must print as
// "0F", or the text would come out too short to be read back.
QString FormatScrambleKey(const ScrambleKey& key)
{
    QString text;
    for (const auto byte : key)
        text += QString::asprintf("%02X", byte);
    return text;
}

// Must run before the parser processes the arguments, or the options would be reported as unknown.
void AddSettingsOptions(QCommandLineParser& parser)
{
    for (const auto& option : kOptions) {
        QString help = QString::fromLatin1(option.help) + u" Environment: "_s +
                       EnvironmentName(option.name) + u'.';
        // Qt treats an option declared with a value name as taking an argument, and one without as
        // a plain flag.
        if (option.valueName)
            parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), help,
                                                QString::fromLatin1(option.valueName)));
        else
            parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), help));
    }
}

// The options that take a value. Together with SettingsFlagNames this covers each row of kOptions
// exactly once.
QStringList SettingsOptionNames()
{
    QStringList names;
    for (const auto& option : kOptions) {
        if (option.valueName)
            names.append(QString::fromLatin1(option.name));
    }
    return names;
}

QStringList SettingsFlagNames()
{
    QStringList names;
    for (const auto& option : kOptions) {
        if (!option.valueName)
            names.append(QString::fromLatin1(option.name));
    }
    return names;
}

// Checks the spelling alone, without a name look-up. "console:8443" and "[::1]:8443" pass. A bare
// "::1" fails, because it splits at its last colon and leaves a host of ":", so an IPv6 address
// needs its brackets.
bool IsServerAddress(const QString& text)
{
    QString host = text;
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // Covers a missing bracket (-1) and an empty address "[]" (1).
        if (close < 2)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
        port = rest.mid(1);
        // "[::1]" without a port is fine, but "[::1]:" announces one and gives none.
        if (!rest.isEmpty() && port.isEmpty())
            return false;
        for (const QChar c : host) {
            if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
                  c == u':' || c == u'.'))
                return false;
        }
    } else {
        // With several colons the split is at the last one, and the host part still holding a
        // colon is refused by the character loop below.
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon >= 0) {
            host = text.left(colon);
            port = text.mid(colon + 1);
            if (port.isEmpty())
                return false;
        }
        // 253 characters is the longest host name DNS allows in text form.
        if (host.isEmpty() || host.size() > 253)
            return false;
        for (const QChar c : host) {
            // isLetterOrNumber also accepts letters outside ASCII, hence the second test: an
            // international name has to be given in its ASCII form.
            if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_') || c.unicode() > 127)
                return false;
        }
    }
    if (port.isEmpty())
        return true;
    // Five digits are enough for 65535 and keep toInt from overflowing. The digit loop then
    // refuses a sign such as "+80", which toInt would accept.
    if (port.size() > 5)
        return false;
    for (const QChar c : port) {
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    }
    const int number = port.toInt();
    return number >= 1 && number <= 65535;
}

// Phrases a setting the way the user wrote it, judging by the origin's prefix: "--server x",
// "PATCHWELL_SERVER=x" or "/home/u/patchwell.ini:3: server=x". An option without a recorded origin
// is shown as the default.
QString Settings::Described(const QString& option, const QString& value) const
{
    const auto origin = origins.find(option);
    if (origin == origins.end())
        return option + u' ' + value + u" (the default)"_s;
    if (origin->second.startsWith(u"--"_s))
        return origin->second + u' ' + value;
    if (origin->second.startsWith(u"PATCHWELL_"_s))
        return origin->second + u'=' + value;
    return origin->second + u": "_s + option + u'=' + value;
}

// These names have no row in kOptions, so AddSettingsOptions does not declare them;
// ResolveSettings still looks them up.
QStringList SyncSettingNames()
{
    QStringList names;
    for (const char* name : kSyncSettings)
        names.append(QString::fromLatin1(name));
    return names;
}

// On failure result.error is set and the settings are filled just up to that point, so a caller
// must look at the error first. Warnings about the settings file do not stop the run.
SettingsResult ResolveSettings(const QCommandLineParser& parser,
                               const QProcessEnvironment& environment,
                               const QString& executableFolder, bool createProgramFolder)
{
    SettingsResult result;
    Settings& s = result.settings;
    const QString cwd = QDir::currentPath();
    Sources sources(parser, environment, s.origins);

    // A build folder or a portable copy keeps its data beside the executable; an installed
    // copy cannot write there, so each user gets a folder of their own.
    const bool besideExecutable = IsOwnFolder(executableFolder);
    const QString defaultProgramFolder =
        besideExecutable ? executableFolder : Settings::UserDataFolder(environment);

    // The settings file may itself name the program folder, so it is found first from
    // the command line, the environment or the default program folder.
    QString settingsFile = sources.Pick("settings", {}).value;
    // A patchwell.ini that is merely looked for may be absent, while one named explicitly must be
    // readable. The search uses the program folder from the command line or environment; a
    // program-folder key inside the file moves the data but starts no second search.
    if (settingsFile.isEmpty()) {
        const QString programFromArgs = sources.Pick("program-folder", {}).value;
        const QString base =
            programFromArgs.isEmpty() ? defaultProgramFolder : Absolute(programFromArgs, cwd);
        const QString candidate = base + u"/patchwell.ini"_s;
        if (QFileInfo::exists(candidate))
            settingsFile = candidate;
    } else {
        settingsFile = Absolute(settingsFile, cwd);
        const QFileInfo info(settingsFile);
        if (!info.isFile() || !info.isReadable()) {
            result.error = s.Described(u"settings"_s, settingsFile) +
                           (info.exists() ? u": cannot read the settings file"_s
                                          : u": no such settings file"_s);
            return result;
        }
    }
    s.settingsFile = settingsFile;
    // The picks below see the file's values only because it is attached first.
    sources.UseFile(settingsFile);
    result.warnings = UnknownKeyWarnings(sources);

    s.server = sources.Pick("server", Settings::DefaultServer()).value;
    s.docsHost = sources.Pick("docs-host", Settings::DefaultDocsHost()).value;
    s.caFile = Absolute(sources.Pick("ca-file", {}).value, cwd);
    // Picked a second time, now with the file in play; this call also replaces the origin recorded
    // by the earlier look-up.
    const Picked programFolder = sources.Pick("program-folder", defaultProgramFolder);
    s.programFolder = Absolute(programFolder.value, cwd);
    if (programFolder.source) {
        s.programFolderSource = QString::fromLatin1(programFolder.source);
    } else if (besideExecutable) {
        s.programFolderSource = u"executable-folder"_s;
    } else {
        s.programFolderSource = u"user-data-folder"_s;
    }
    s.plainFolder =
        Absolute(sources.Pick("plain-folder", Settings::DefaultPlainFolder()).value, cwd);
    s.registryFile = Absolute(sources.Pick("registry", Settings::DefaultRegistryFile()).value, cwd);

    // An empty text means that no key was given, and the default key stays in place.
    const QString keyText = sources.Pick("key", {}).value;
    s.key = Settings::DefaultKey();
    if (!keyText.isEmpty()) {
        const auto key = ParseScrambleKey(keyText);
        if (!key) {
            // The key itself is not repeated: it is a secret of sorts.
            result.error = s.origins[u"key"_s] + u": the key must be 16 hexadecimal digits"_s;
            return result;
        }
        s.key = *key;
    }
    s.proxy = sources.Pick("proxy", {}).value.trimmed();
    // One numeric setting with its bounds, its default and the variable that receives it. The
    // minimum is 0 unless a row says otherwise.
    struct Number
    {
        const char* option;
        std::int64_t maximum;
        std::int64_t fallback;
        std::int64_t* value;
        std::int64_t minimum = 0;
    };
    // Settings that are stored as int pass through 64-bit locals first, so that one loop can check
    // them all before they are narrowed.
    std::int64_t retries = 0;
    std::int64_t minSpeedTime = Settings::kDefaultMinSpeedTime;
    std::int64_t parallelDownloads = 1;
    std::int64_t databaseTimeLimit = Settings::kDefaultDatabaseTimeLimit;
    const Number numbers[] = {
        {"database-max-size", std::int64_t(1) << 50, Settings::kDefaultDatabaseMaxSize,
         &s.databaseMaxSize},
        {"database-time-limit", 7 * 24 * 3600, Settings::kDefaultDatabaseTimeLimit,
         &databaseTimeLimit},
        {"retries", 100, 0, &retries},
        {"min-speed", std::int64_t(1) << 40, Settings::kDefaultMinSpeed, &s.minSpeed},
        {"min-speed-time", 24 * 3600, Settings::kDefaultMinSpeedTime, &minSpeedTime},
        {"parallel-downloads", Settings::kMaxParallelDownloads, 1, &parallelDownloads, 1},
    };
    for (const Number& number : numbers) {
        const QString text = sources.Pick(number.option, {}).value;
        // An empty text takes the default and anything else goes through Count, which enforces 0
        // to maximum. The minimum is tested after it: "0" for parallel-downloads passes Count but
        // fails there.
        const auto value =
            text.isEmpty() ? std::optional(number.fallback) : Count(text, number.maximum);
        if (!value || *value < number.minimum) {
            result.error = u"%1 must be a whole number from %2 to %3"_s
                               .arg(s.Described(QString::fromLatin1(number.option), text))
                               .arg(number.minimum)
                               .arg(number.maximum);
            return result;
        }
        *number.value = *value;
    }
    // The casts lose nothing, as the range check has passed: the largest bound among the first
    // three literal ones, a week, is 604800 seconds.
    s.retries = static_cast<int>(retries);
    // Separates an explicit "retries=0" from the default of 0, since sync has a default of its
    // own.
    s.retriesGiven = s.origins.contains(u"retries"_s);
    s.minSpeedTime = static_cast<int>(minSpeedTime);
    s.parallelDownloads = static_cast<int>(parallelDownloads);
    s.databaseTimeLimit = static_cast<int>(databaseTimeLimit);
    // Without a rate, limitRate keeps its initial value. Suffixes count in steps of 1024, so 2M is
    // 2097152 bytes a second.
    if (const QString rate = sources.Pick("limit-rate", {}).value; !rate.isEmpty()) {
        const auto bytes = ParseRate(rate);
        if (!bytes) {
            result.error = s.Described(u"limit-rate"_s, rate) +
                           u": the rate must be bytes a second, with k, M or G (2M, 500k)"_s;
            return result;
        }
        s.limitRate = *bytes;
    }

    // What a timer's sync selects, from its environment or the settings file.
    const auto optional = [&](const char* name) -> std::optional<QString> {
        // nullopt stands for "not given", so the caller can tell that from a value.
        const Picked picked = sources.Pick(name, {});
        return picked.source ? std::optional(picked.value) : std::nullopt;
    };
    s.syncBit = optional("bit");
    s.syncOsVersion = optional("os-version");
    s.syncSearch = optional("search");
    if (const auto catalogues = optional("catalogues")) {
        static const QRegularExpression separators(u"[\\s,;]+"_s);
        // Blanks, commas and semicolons all separate, so "windows, third-party" gives two words.
        // The comparison is exact, and "Windows" is refused.
        for (const QString& word : catalogues->split(separators, Qt::SkipEmptyParts)) {
            if (word != u"windows"_s && word != u"third-party"_s) {
                result.error = s.Described(u"catalogues"_s, *catalogues) + u": \""_s + word +
                               u"\" is no catalogue of sync (windows, third-party)"_s;
                return result;
            }
            // Drops repeats and keeps the order in which the words were first given.
            if (!s.syncCatalogues.contains(word))
                s.syncCatalogues.append(word);
        }
    }

    if (const QString error = ResolvePublisherSettings(parser, sources, cwd, s); !error.isEmpty()) {
        result.error = error;
        return result;
    }
    s.signingKey = Absolute(sources.Pick("signing-key", {}).value, cwd);
    if (!s.signingKey.isEmpty()) {
        // Tested now, so that an unusable key stops the run at its start and not when the
        // checksums are to be signed.
        if (const Error problem = SigningKeyProblem(s.signingKey)) {
            result.error = problem.Prefixed(s.Described(u"signing-key"_s, s.signingKey)).Reason();
            return result;
        }
    }
    // IsServerAddress would refuse an empty text as well; this test comes first to give a clearer
    // message.
    if (s.server.trimmed().isEmpty()) {
        result.error = s.Described(u"server"_s, u"\"\""_s) + u": the server must not be empty"_s;
        return result;
    }
    // A scheme, a path or a bad port would otherwise fail each transfer on its own.
    if (!IsServerAddress(s.server)) {
        result.error = s.Described(u"server"_s, s.server) +
                       u": the server must be HOST[:PORT] with a port from 1 to 65535"_s;
        return result;
    }
    // A CA file that is not there would fail every transfer with the same TLS error.
    if (!s.caFile.isEmpty()) {
        if (const QString problem = PemFileProblem(s.caFile); !problem.isEmpty()) {
            result.error = s.Described(u"ca-file"_s, s.caFile) + u": the CA file "_s + problem;
            return result;
        }
    }
    // Creates just the per-user folder chosen by default; a folder the user named is left alone.
    // It comes last so that a run with bad settings leaves no new folder behind.
    if (createProgramFolder && s.programFolderSource == u"user-data-folder"_s &&
        !QDir().mkpath(s.programFolder))
        result.error = u"Cannot create the program folder "_s + s.programFolder;
    return result;
}

namespace {
// Where a setting came from, and the settings file that would set it.
std::pair<QString, QString> OriginAndFile(const Settings& settings, const QString& option)
{
    // With no settings file in use, this points to patchwell.ini in the program folder, which is
    // where ResolveSettings looked for one, so a file created there will be found on the next run.
    const auto origin = settings.origins.find(option);
    return {origin == settings.origins.end() ? u"the default"_s : u"from "_s + origin->second,
            settings.settingsFile.isEmpty() ? settings.programFolder + u"/patchwell.ini"_s
                                            : settings.settingsFile};
}
} // namespace

QString ServerSettingHint(const Settings& settings)
{
    const auto [origin, file] = OriginAndFile(settings, u"server"_s);
    return u"the server %1 is %2; set it with --server, PATCHWELL_SERVER or server= in %3"_s.arg(
        settings.server, origin, file);
}

// Tells where the key came from but leaves out its value, unlike the server hint, so the text can
// be shown or logged without revealing the key.
QString KeySettingHint(const Settings& settings)
{
    const auto [origin, file] = OriginAndFile(settings, u"key"_s);
    return u"the scrambling key is %1; set the console's key with --key, PATCHWELL_KEY or key= "
           u"in %2"_s.arg(origin, file);
}

} // namespace patchwell
