/*
 * Keeps the manifest of a package tree in a record file, a checksum file and a journal in front of
 * both. Recording appends lines to the journal under a lock. Compaction loads all three, lays the
 * journal over the files, rewrites them and only then removes the journal. Removing entries and
 * signing fold the journal first, so that they work on the files alone; reading folds when the
 * lock is free at once and otherwise merges in memory. The inner steps return a bool with a text
 * in *error, which the public functions turn into an Error or Result.
 */
#include "model/Manifest.h"

#include "model/PackageTree.h"
#include "platform/Ed25519.h"
#include "platform/FileSync.h"
#include "platform/HttpClient.h"
#include "platform/SafeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// How long a blocked caller sleeps between two tries for the lock, until kManifestLockWait has
// passed.
constexpr std::chrono::milliseconds kLockPoll{20};
constexpr mode_t kFileMode = 0666; // less the umask, as any file the user makes

// error may be null: a caller that has no use for the reason, such as ReadManifestFiles, passes
// none.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The steps here say why they failed through *error.
bool Failed(const Error& failure, QString* error)
{
    SetError(error, failure.Reason());
    return false;
}

QString Name(const char* name)
{
    return QString::fromLatin1(name);
}

// Waits for the interval; false when stopped first.
bool WaitUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds interval)
{
    // Nothing notifies woken and the predicate stays false, so the wait ends by timeout or through
    // the stop token. wait_for returns false in both cases, and stop_requested tells them apart.
    // The mutex guards no data; it is here because the wait needs a lock.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested();
}

// The lock file lives beside the tree, not in it, so that it never travels with the
// packages. Its lock dies with its holder, so a killed writer never blocks the next.
// Without wait, one try.
FileDescriptor TakeLock(const QString& treeRoot, const std::stop_token& stop, bool wait,
                        QString* error)
{
    // cleanPath drops a trailing slash, which would leave fileName() empty. "/data/tree/" gives
    // the folder "/data" and the lock file ".tree.manifest-lock" in it.
    const QFileInfo root(QDir::cleanPath(QFileInfo(treeRoot).absoluteFilePath()));
    const auto folder = SafeFolder::Open(root.absolutePath());
    if (!folder) {
        Failed(folder.Failure(), error);
        return {};
    }
    auto opened = folder->OpenOwnFile(u"."_s + root.fileName() + u".manifest-lock"_s,
                                      OpenMode::kReadWrite | OpenMode::kCreate, kFileMode);
    if (!opened) {
        Failed(opened.Failure(), error);
        return {};
    }
    FileDescriptor lock = std::move(*opened);
    // The QFile is only a wrapper for TryLockFile. With DontCloseHandle its end leaves the
    // descriptor open, which goes back to the caller and holds the lock for as long as the caller
    // keeps it.
    QFile file;
    if (!file.open(lock.Get(), QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        SetError(error, treeRoot + u": the manifest's lock cannot be used"_s);
        return {};
    }
    // A steady clock, so that a change of the system time neither stretches nor cuts the wait.
    const auto deadline = std::chrono::steady_clock::now() + kManifestLockWait;
    for (;;) {
        // The lock is tried before the deadline is looked at: a caller without wait gets one
        // attempt, and a waiting one gets a last attempt after its last sleep.
        if (TryLockFile(file))
            return lock;
        if (!wait || std::chrono::steady_clock::now() >= deadline) {
            SetError(error, treeRoot + u": the manifest is locked by another process"_s);
            return {};
        }
        if (!WaitUnlessStopped(stop, kLockPoll)) {
            SetError(error, treeRoot + u": stopped while waiting for the manifest's lock"_s);
            return {};
        }
    }
}

// "sha256sum" escapes a name holding a backslash or a line break, and marks its line
// with a leading backslash.
void AppendChecksumLine(QByteArray& out, const QString& path, const QByteArray& sha256)
{
    QByteArray name = path.toUtf8();
    const bool escape = name.contains('\\') || name.contains('\n') || name.contains('\r');
    if (escape) {
        // The backslash has to go first. After the line breaks it would double the backslashes
        // that their escapes have just brought in.
        name.replace("\\", "\\\\");
        name.replace("\n", "\\n");
        name.replace("\r", "\\r");
        // The mark goes before the digest, so the name a\b gives a backslash, the 64 digits, two
        // spaces and a\\b.
        out += '\\';
    }
    out += sha256;
    out += "  ";
    out += name;
    out += '\n';
}

// Reads back a line of AppendChecksumLine as path and digest. The digest is lower-cased so that it
// compares equal to the one in a record, whichever case the file used.
std::optional<std::pair<QString, QByteArray>> ParseChecksumLine(QByteArrayView line)
{
    bool escaped = false;
    if (line.startsWith('\\')) {
        escaped = true;
        line = line.sliced(1);
    }
    // 64 characters of digest, two spaces and a name of at least one character make 67. Shorter
    // lines and lines with other separators give nullopt, and Load passes over them.
    if (line.size() < 67 || line[64] != ' ' || line[65] != ' ')
        return std::nullopt;
    QByteArrayView name = line.sliced(66);
    if (!escaped)
        return std::pair(QString::fromUtf8(name), line.first(64).toByteArray().toLower());
    QByteArray plain;
    // Undoes the escapes: a backslash before n or r gives the line break, before another character
    // that character itself, so a doubled one gives a single one. A lone backslash at the very end
    // has nothing to escape and is kept.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            const char next = name[++i];
            plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            plain += name[i];
        }
    }
    return std::pair(QString::fromUtf8(plain), line.first(64).toByteArray().toLower());
}

// A JSON string as QJsonDocument writes it: UTF-8, with '"', '\' and control
// characters escaped, and a lone surrogate as \uXXXX.
void AppendJsonString(QByteArray& out, QStringView text)
{
    constexpr char kHex[] = "0123456789abcdef";
    const auto escapeUnit = [&](char16_t unit) {
        out += "\\u";
        out += kHex[(unit >> 12) & 0xf];
        out += kHex[(unit >> 8) & 0xf];
        out += kHex[(unit >> 4) & 0xf];
        out += kHex[unit & 0xf];
    };
    out += '"';
    // Goes through UTF-16 units and writes UTF-8 by range: one byte below 0x80, two below 0x800,
    // four for a surrogate pair and three for the rest. U+00E9, for example, gives 0xc3 (0xc0 | 3)
    // and 0xa9 (0x80 | 0x29).
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            if (unit >= 0x20 && unit != '"' && unit != '\\') {
                out += static_cast<char>(unit);
                continue;
            }
            out += '\\';
            switch (unit) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            default:
                // escapeUnit writes a backslash of its own, so the one already put out is taken
                // back.
                out.chop(1);
                escapeUnit(unit);
                break;
            }
        } else if (unit < 0x800) {
            out += static_cast<char>(0xc0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                   text[i + 1].isLowSurrogate()) {
            // ++i consumes the low half too; otherwise the next turn would meet it as a lone
            // surrogate and write it a second time.
            const char32_t code = QChar::surrogateToUcs4(unit, text[++i].unicode());
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (QChar::isSurrogate(unit)) {
            escapeUnit(unit);
        } else {
            out += static_cast<char>(0xe0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (unit & 0x3f));
        }
    }
    out += '"';
}

// Gives UTC in whole seconds, in the 20 characters that ParseCompleted reads without Qt's parser.
QString CompletedText(const QDateTime& completed)
{
    const QDateTime utc = completed.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // An invalid time, for which toString gives an empty string, and years outside 1000 to 9999
    // are left to Qt.
    if (!utc.isValid() || date.year() < 1000 || date.year() > 9999)
        return utc.toString(Qt::ISODate);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", date.year(), date.month(),
                             date.day(), time.hour(), time.minute(), time.second());
}

QDateTime ParseCompleted(QByteArrayView text)
{
    // "YYYY-MM-DDTHH:MM:SSZ" is what we write; anything else goes to Qt's parser.
    const auto digits = [&](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
        text[13] == ':' && text[16] == ':' && text[19] == 'Z') {
        const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
        const QTime time(digits(11, 2), digits(14, 2), digits(17, 2));
        // A date that does not exist, such as February 30, has the right layout but fails here and
        // goes on to Qt's parser.
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate);
}

// MANIFEST.jsonl's line: the compact JSON of QJsonDocument (members sorted by name),
// written directly because the manifest of a large tree is written whole.
QByteArray RecordLine(const ManifestEntry& entry)
{
    QByteArray line;
    line.reserve(256 + entry.url.size() * 2 + entry.path.size() * 2);
    // The keys are literals, so their sorted order is kept by hand: a new member has to be put in
    // at its alphabetical place, as "inode" stands between "etag" and "lastModified".
    line += "{\"completed\":";
    AppendJsonString(line, CompletedText(entry.completed));
    line += ",\"etag\":";
    AppendJsonString(line, QString::fromLatin1(entry.etag));
    // Left out when 0, which is also what ParseRecordWithQt gives for a missing member, so the
    // value survives being written and read.
    if (entry.inode != 0) {
        line += ",\"inode\":";
        line += QByteArray::number(static_cast<qulonglong>(entry.inode));
    }
    line += ",\"lastModified\":";
    AppendJsonString(line, QString::fromLatin1(entry.lastModified));
    if (entry.mtimeUs != 0) {
        line += ",\"mtimeUs\":";
        line += QByteArray::number(static_cast<qint64>(entry.mtimeUs));
    }
    line += ",\"path\":";
    AppendJsonString(line, entry.path);
    line += ",\"sha256\":";
    AppendJsonString(line, QString::fromLatin1(entry.sha256));
    // Only when the check ran, so that a tree without it keeps its lines as they were.
    if (!entry.signature.isEmpty()) {
        // The signature decides for all four members: without one, signer, issuer and signing time
        // are not written even if they are set.
        line += ",\"signature\":";
        AppendJsonString(line, entry.signature);
        line += ",\"signer\":";
        AppendJsonString(line, entry.signer);
        line += ",\"signerIssuer\":";
        AppendJsonString(line, entry.signerIssuer);
        line += ",\"signingTime\":";
        AppendJsonString(line, entry.signingTime);
    }
    line += ",\"size\":";
    line += QByteArray::number(static_cast<qint64>(entry.size));
    line += ",\"url\":";
    // The record travels with the tree: never a password.
    AppendJsonString(line, WithoutUserInfo(entry.url));
    line += "}\n";
    return line;
}

// The slower, lenient reader. A member that is missing or of the wrong type takes a default, and
// only a line that is no object or has no path is refused.
std::optional<ManifestEntry> ParseRecordWithQt(QByteArrayView line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    ManifestEntry entry;
    entry.path = object[u"path"_s].toString();
    if (entry.path.isEmpty())
        return std::nullopt;
    // -1 tells a size that is missing or no whole number from a real size of 0.
    entry.size = object[u"size"_s].toInteger(-1);
    // Clamped at 0 first, because a negative number would turn into a huge unsigned one.
    entry.inode = static_cast<std::uint64_t>(std::max<qint64>(object[u"inode"_s].toInteger(0), 0));
    entry.mtimeUs = object[u"mtimeUs"_s].toInteger(0);
    entry.sha256 = object[u"sha256"_s].toString().toLatin1().toLower();
    entry.url = object[u"url"_s].toString();
    entry.etag = object[u"etag"_s].toString().toLatin1();
    entry.lastModified = object[u"lastModified"_s].toString().toLatin1();
    entry.completed = QDateTime::fromString(object[u"completed"_s].toString(), Qt::ISODate);
    entry.signature = object[u"signature"_s].toString();
    entry.signer = object[u"signer"_s].toString();
    entry.signerIssuer = object[u"signerIssuer"_s].toString();
    entry.signingTime = object[u"signingTime"_s].toString();
    return entry;
}

// A reader for the lines we write: a flat object of strings and whole numbers. Whatever
// else it meets (nested values, fractions, lone surrogates) it leaves to QJsonDocument.
struct FlatJson
{
    // The cursor, which the methods move towards end, one past the last byte. A failed Take or
    // Literal has passed white space at most, so the caller can try something else from there.
    // After a failed String or Integer the quick reading is given up and the cursor no longer
    // matters.
    const char* at;
    const char* end;

    void SkipSpace()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n'))
            ++at;
    }
    bool Take(char c)
    {
        SkipSpace();
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    }
    // The UTF-8 text of a string.
    bool String(QByteArray& text)
    {
        if (!Take('"'))
            return false;
        // The stretch up to the first quote, backslash or control character is copied in one
        // piece. For a string without escapes the loop below then meets the closing quote at once.
        const char* start = at;
        while (at < end && *at != '"' && *at != '\\' && static_cast<unsigned char>(*at) >= 0x20)
            ++at;
        text = QByteArray(start, at - start);
        while (at < end) {
            const char c = *at++;
            if (c == '"')
                return true;
            // JSON allows no raw control character in a string. A backslash as the last byte is
            // refused as well, which keeps the *at++ of the switch below within the line.
            if (static_cast<unsigned char>(c) < 0x20 || (c == '\\' && at == end))
                return false;
            if (c != '\\') {
                text += c;
                continue;
            }
            switch (*at++) {
            case '"':
                text += '"';
                break;
            case '\\':
                text += '\\';
                break;
            case '/':
                text += '/';
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u':
                if (!Unicode(text))
                    return false;
                break;
            default:
                return false;
            }
        }
        return false;
    }
    bool Hex4(char16_t& unit)
    {
        // Checked once for all four digits, so the loop needs no bounds check of its own.
        if (end - at < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *at++;
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (value < 0)
                return false;
            unit = static_cast<char16_t>(unit * 16 + value);
        }
        return true;
    }
    // After "\u": a character, or a surrogate pair; a lone surrogate is left to Qt.
    bool Unicode(QByteArray& text)
    {
        char16_t units[2] = {};
        if (!Hex4(units[0]) || QChar::isLowSurrogate(units[0]))
            return false;
        qsizetype count = 1;
        if (QChar::isHighSurrogate(units[0])) {
            if (end - at < 2 || at[0] != '\\' || at[1] != 'u')
                return false;
            at += 2;
            if (!Hex4(units[1]) || !QChar::isLowSurrogate(units[1]))
                return false;
            count = 2;
        }
        text += QStringView(units, count).toUtf8();
        return true;
    }
    bool Integer(std::int64_t& value)
    {
        SkipSpace();
        const bool negative = at < end && *at == '-';
        at += negative ? 1 : 0;
        const char* start = at;
        std::uint64_t magnitude = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            // Looked at before a further digit is taken: magnitude is then at most 2^53, and at
            // most ten times that plus 9 afterwards. This stays far below 2^63, so neither the
            // multiplication nor the negation below can overflow. Longer numbers go to Qt.
            if (magnitude > (std::uint64_t(1) << 53))
                return false;
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*at - '0');
            ++at;
        }
        // No digits at all, or a number that goes on: for 12.5 or 1e3 the loop stops after 12 or
        // 1, and taking that would misread the value.
        if (at == start || (at < end && (*at == '.' || *at == 'e' || *at == 'E')))
            return false;
        value =
            negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }
    // Looks only at the start of the word. What follows is checked by the caller, which asks for a
    // brace or comma next, so "nullx" fails there.
    bool Literal()
    {
        SkipSpace();
        for (const QByteArrayView word : {"true", "false", "null"}) {
            if (QByteArrayView(at, end - at).startsWith(word)) {
                at += word.size();
                return true;
            }
        }
        return false;
    }
};

// nullopt when the line is no record; fallback set when the quick reader gave up.
std::optional<ManifestEntry> ParseRecordQuickly(QByteArrayView line, bool& fallback)
{
    // Set first and cleared only once the line has been read to its end, so that each early return
    // in between sends the line to QJsonDocument.
    fallback = true;
    FlatJson json{line.data(), line.data() + line.size()};
    if (!json.Take('{'))
        return std::nullopt;
    ManifestEntry entry;
    QByteArray key;
    QByteArray text;
    bool first = true;
    // A comma is asked for before each member but the first. "{}" leaves the loop at once and ends
    // as a record without a path; a comma before the closing brace fails at String, as no key
    // follows.
    while (!json.Take('}')) {
        if ((!first && !json.Take(',')) || !json.String(key) || !json.Take(':'))
            return std::nullopt;
        first = false;
        if (key == "size") {
            if (!json.Integer(entry.size))
                return std::nullopt;
            continue;
        }
        if (key == "inode" || key == "mtimeUs") {
            std::int64_t number = 0;
            if (!json.Integer(number))
                return std::nullopt;
            if (key == "inode")
                entry.inode = static_cast<std::uint64_t>(std::max<std::int64_t>(number, 0));
            else
                entry.mtimeUs = number;
            continue;
        }
        json.SkipSpace();
        // A value that is no string. For a member known here, such as "etag":null, the line goes
        // to Qt, which gives the default. For an unknown one a literal or a whole number is read
        // past, so a line with extra members of that kind still stays with the quick reader.
        if (json.at < json.end && *json.at != '"') {
            std::int64_t ignored = 0;
            const bool known = key == "path" || key == "sha256" || key == "url" || key == "etag" ||
                               key == "lastModified" || key == "completed" || key == "signature" ||
                               key == "signer" || key == "signerIssuer" || key == "signingTime";
            if (known || !(json.Literal() || json.Integer(ignored)))
                return std::nullopt;
            continue;
        }
        if (!json.String(text))
            return std::nullopt;
        // A key that matches none of these is dropped with its text, and a member that comes twice
        // keeps its last value.
        if (key == "path")
            entry.path = QString::fromUtf8(text);
        else if (key == "sha256")
            entry.sha256 = QString::fromUtf8(text).toLatin1().toLower();
        else if (key == "url")
            entry.url = QString::fromUtf8(text);
        else if (key == "etag")
            entry.etag = QString::fromUtf8(text).toLatin1();
        else if (key == "lastModified")
            entry.lastModified = QString::fromUtf8(text).toLatin1();
        else if (key == "completed")
            entry.completed = ParseCompleted(text);
        else if (key == "signature")
            entry.signature = QString::fromUtf8(text);
        else if (key == "signer")
            entry.signer = QString::fromUtf8(text);
        else if (key == "signerIssuer")
            entry.signerIssuer = QString::fromUtf8(text);
        else if (key == "signingTime")
            entry.signingTime = QString::fromUtf8(text);
    }
    json.SkipSpace();
    // Something follows the closing brace, as when two records run together on one line. The quick
    // reader does not judge that and leaves it to Qt.
    if (json.at != json.end)
        return std::nullopt;
    // The line was understood in full, so a missing path is final and a second reading with Qt
    // would find none either.
    fallback = false;
    if (entry.path.isEmpty())
        return std::nullopt;
    return entry;
}

std::optional<ManifestEntry> ParseRecordLine(QByteArrayView line)
{
    bool fallback = false;
    auto entry = ParseRecordQuickly(line, fallback);
    return fallback ? ParseRecordWithQt(line) : entry;
}

// Hands each line on without its break, as a view into bytes: "a", an empty line and "b" give two
// calls. Empty lines are skipped, and a last line without a break still counts. The callback has
// to copy what it keeps, since the view lives no longer than bytes.
template <typename Each> void ForEachLine(const QByteArray& bytes, Each each)
{
    const char* at = bytes.constData();
    const char* end = at + bytes.size();
    while (at < end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* lineEnd = stop ? stop : end;
        if (lineEnd > at)
            each(QByteArrayView(at, lineEnd - at));
        at = lineEnd + 1;
    }
}

enum class FileState {
    // No stamp could be had for the name. ReadWhole sets no error text in this case.
    Absent,
    NotRegular, // a link, FIFO or device: never read, and replaced when written
    Foreign,    // another account's file: never our record, and replaced when written
    Read,
    // This user's own regular file that could still not be opened or read. It stops a compaction,
    // which would otherwise write the file anew without the entries in it.
    Failed,
};

// Only this user's records are read: another account may plant a file under a name
// the tree does not hold yet, and what it says is never taken for ours.
FileState ReadWhole(const SafeFolder& tree, const char* name, QByteArray& bytes, QString* error)
{
    const auto opened = tree.OpenOwnFile(Name(name), OpenMode::kReadOnly);
    if (!opened) {
        // The open was refused, and the stamp only sorts out why: nothing there, no regular file,
        // another account's file, or one of ours that cannot be opened. The reason reported is
        // still that of the open.
        const auto stamp = tree.StampOf(Name(name));
        if (!stamp)
            return FileState::Absent;
        SetError(error, opened.Failure().Reason());
        if (!stamp->regular)
            return FileState::NotRegular;
        return stamp->mine ? FileState::Failed : FileState::Foreign;
    }
    const FileDescriptor& descriptor = *opened;
    QFile file;
    if (!file.open(descriptor.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        SetError(error, tree.Path() + u'/' + Name(name) + u": cannot be read"_s);
        return FileState::Failed;
    }
    bytes = file.readAll();
    // After a read error readAll returns what it got so far, so only error() tells a part of the
    // file from the whole.
    if (file.error() != QFileDevice::NoError) {
        SetError(error, tree.Path() + u'/' + Name(name) + u": "_s + file.errorString());
        return FileState::Failed;
    }
    return FileState::Read;
}

// The manifest as it stands on disk: the journal, read before the files so that a
// compaction by another process between the two reads loses nothing, then the files.
struct StoredManifest
{
    FileState journalState = FileState::Absent;
    FileState checksumState = FileState::Absent;
    FileState recordState = FileState::Absent;
    // In the order of the file, oldest line first. Load relies on this to let the newest line win.
    std::vector<ManifestEntry> journal;
    ManifestFiles files;

    // False when all three are absent or refused; the readers then report that there is no
    // manifest, rather than an empty one.
    bool Found() const
    {
        return journalState == FileState::Read || checksumState == FileState::Read ||
               recordState == FileState::Read;
    }
};

// Expects stored fresh. Lines that do not parse are dropped without an error. The two files share
// *fileError, so if both fail, the reason of the checksum file, read last, stands.
void Load(const SafeFolder& tree, StoredManifest& stored, QString* journalError, QString* fileError)
{
    QByteArray bytes;
    stored.journalState = ReadWhole(tree, kManifestJournalName, bytes, journalError);
    ForEachLine(bytes, [&](QByteArrayView line) {
        if (auto entry = ParseRecordLine(line))
            stored.journal.push_back(std::move(*entry));
    });

    // ReadWhole leaves bytes alone unless it gets as far as reading. Without this, a missing
    // record file would be filled from the journal's text, and below a missing checksum file from
    // the records' text.
    bytes.clear();
    stored.recordState = ReadWhole(tree, kManifestRecordName, bytes, fileError);
    ForEachLine(bytes, [&](QByteArrayView line) {
        if (auto entry = ParseRecordLine(line)) {
            // A copy, so that the key does not refer into the entry that is being moved from.
            const QString path = entry->path;
            stored.files.records.insert_or_assign(path, std::move(*entry));
        }
    });

    bytes.clear();
    stored.checksumState = ReadWhole(tree, kChecksumFileName, bytes, fileError);
    ForEachLine(bytes, [&](QByteArrayView line) {
        if (auto parsed = ParseChecksumLine(line))
            stored.files.checksums.insert_or_assign(parsed->first, parsed->second);
    });

    // Later lines win over earlier ones and over the files: with digest 1 in the files and 2, then
    // 3 in the journal, the path ends with 3. Laying the same lines over again changes nothing, so
    // a journal that outlived its own compaction is simply folded once more.
    for (const ManifestEntry& entry : stored.journal) {
        stored.files.checksums.insert_or_assign(entry.path, entry.sha256);
        stored.files.records.insert_or_assign(entry.path, entry);
    }
}

// Writes a new copy under a temporary name of our own, flushes it and renames it over
// the file, replacing whatever stands there (a link is replaced, never written
// through).
bool ReplaceInTree(const SafeFolder& tree, const char* name, const QByteArray& content,
                   QString* error)
{
    const QString temporary = Name(kTemporaryPrefix) + Name(name) + u".new"_s;
    // A copy left by an attempt that was broken off would make the exclusive open below fail.
    tree.Remove(temporary);
    const auto file = tree.OpenOwnFile(
        temporary, OpenMode::kWriteOnly | OpenMode::kCreate | OpenMode::kExclusive, kFileMode);
    if (!file)
        return Failed(file.Failure(), error);
    // Content is flushed before the rename, so that after a crash the name does not stand for a
    // file whose bytes had not reached the disk. Until the rename, the old file stays as it was.
    if (!WriteAll(file->Get(), content.constData(), static_cast<std::size_t>(content.size())) ||
        !SyncDescriptor(file->Get())) {
        // errno is used before Remove, which may set it anew.
        SetError(error, FileErrorText(tree.Path() + u'/' + Name(name), errno));
        tree.Remove(temporary);
        return false;
    }
    if (const Error renamed = tree.Rename(temporary, tree, Name(name))) {
        tree.Remove(temporary);
        return Failed(renamed, error);
    }
    return true;
}

// Writes MANIFEST.jsonl and SHA256SUMS anew from files, under the lock, and flushes the
// folder's entries.
bool WriteManifestFiles(const SafeFolder& tree, const ManifestFiles& files, QString* error)
{
    QByteArray checksums;
    for (const auto& [path, sha256] : files.checksums)
        AppendChecksumLine(checksums, path, sha256);
    QByteArray records;
    // records is a std::map, so the lines come sorted by path and the same entries give the same
    // bytes, in whichever order they were recorded.
    for (const auto& [path, entry] : files.records)
        records += RecordLine(entry);
    // The records go first, as they are what the sums are rebuilt from. If either replacement
    // fails in a compaction, the journal is still there, because CompactLocked removes it only
    // after this returned true, and the next fold writes both files again.
    if (!ReplaceInTree(tree, kManifestRecordName, records, error) ||
        !ReplaceInTree(tree, kChecksumFileName, checksums, error))
        return false;
    tree.Sync();
    return true;
}

// Under the lock: folds the journal, if there is one, into the two files. A writer
// (rebuildSums) also writes SHA256SUMS anew from MANIFEST.jsonl when it is missing or
// disagrees; a reader leaves that for verify to report.
bool CompactLocked(const SafeFolder& tree, StoredManifest& stored, QString* error,
                   bool rebuildSums = false)
{
    QString journalError;
    QString fileError;
    Load(tree, stored, &journalError, &fileError);
    // A file that is ours but unreadable would lose its entries if it were written anew, so
    // nothing is touched. NotRegular and Foreign do not stop the fold: such a file counts as
    // holding nothing and is replaced when the files are written.
    if (stored.checksumState == FileState::Failed || stored.recordState == FileState::Failed) {
        SetError(error, fileError);
        return false;
    }
    // MANIFEST.jsonl is the source: SHA256SUMS is written anew from it whole when it is
    // missing or says otherwise, so that `sha256sum -c` never passes over a package.
    bool sumsAgree =
        !rebuildSums || stored.checksumState == FileState::Read || stored.files.records.empty();
    // For a reader this goes over an empty map, so differing sums stay as they are and sumsAgree
    // stays true.
    for (const auto& [path, entry] :
         rebuildSums ? stored.files.records : std::map<QString, ManifestEntry>()) {
        // The journal has been laid over both maps already, so a difference here comes from the
        // files themselves. A path that stands only in SHA256SUMS is not looked at and keeps its
        // line.
        const auto sum = stored.files.checksums.find(path);
        if (sum == stored.files.checksums.end() || sum->second != entry.sha256) {
            sumsAgree = false;
            stored.files.checksums.insert_or_assign(path, entry.sha256);
        }
    }
    switch (stored.journalState) {
    case FileState::Absent:
        // No journal and nothing to put right: the files are left untouched. Otherwise the sums
        // still have to be written, although there is nothing to fold.
        if (sumsAgree)
            return true;
        break;
    case FileState::NotRegular:
    case FileState::Foreign:
    case FileState::Failed:
        // Never folded: whatever it says is refused, with its reason.
        SetError(error, journalError);
        return false;
    case FileState::Read:
        break;
    }
    // A journal without a single readable record changes nothing in the files; it is only removed
    // below.
    if (!stored.journal.empty() || !sumsAgree) {
        if (!WriteManifestFiles(tree, stored.files, error))
            return false;
        // Both now stand on disk as written, even if they were absent before. Found() goes by
        // these states afterwards.
        stored.checksumState = FileState::Read;
        stored.recordState = FileState::Read;
    }
    if (stored.journalState == FileState::Absent)
        return true;
    // Comes after both files have been flushed. A crash before this leaves a journal that is
    // folded again with the same result, while removing it earlier could lose its entries.
    if (!tree.Remove(Name(kManifestJournalName))) {
        SetError(error, FileErrorText(tree.Path() + u'/' + Name(kManifestJournalName), errno));
        return false;
    }
    tree.Sync();
    stored.journalState = FileState::Absent;
    return true;
}

// True when the file is empty or ends a line, so that a line torn by a crash never
// swallows the next one.
bool EndsLine(int descriptor, bool& empty)
{
    // A file that cannot be opened or read here counts as not ending its line. That costs at most
    // one empty line, which ForEachLine skips. empty also tells RecordAll whether the journal is
    // new.
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    const qint64 size = file.size();
    empty = size == 0;
    char last = '\n';
    return empty || (file.seek(size - 1) && file.getChar(&last) && last == '\n');
}

} // namespace

// Appends the entries as one block. The lines are built before the lock is taken, which keeps the
// lock short, and one entry without a path refuses the whole batch before anything is written. An
// empty batch succeeds without touching the tree.
static bool RecordAll(const QString& treeRoot, const std::vector<ManifestEntry>& entries,
                      std::stop_token stop, QString* error)
{
    if (entries.empty())
        return true;
    QByteArray line;
    for (const ManifestEntry& entry : entries) {
        if (entry.path.isEmpty()) {
            SetError(error, treeRoot + u": a manifest entry needs a path"_s);
            return false;
        }
        line += RecordLine(entry);
    }
    const auto folder = SafeFolder::Open(treeRoot);
    if (!folder)
        return Failed(folder.Failure(), error);
    const SafeFolder& tree = *folder;
    FileDescriptor lock = TakeLock(treeRoot, stop, true, error);
    if (!lock)
        return false;
    // Opened for reading too, since EndsLine looks at the last byte through the same descriptor.
    // Append mode puts the new lines at the end, wherever that reading left the position.
    const auto opened =
        tree.OpenOwnFile(Name(kManifestJournalName),
                         OpenMode::kReadWrite | OpenMode::kCreate | OpenMode::kAppend, kFileMode);
    if (!opened)
        return Failed(opened.Failure(), error);
    const FileDescriptor& journal = *opened;
    bool empty = false;
    // A line torn off halfway, such as {"completed":"20, is closed by the break. It then fails to
    // parse and is dropped by Load, while the new record starts on a line of its own.
    if (!EndsLine(journal.Get(), empty))
        line.prepend('\n');
    const bool written =
        WriteAll(journal.Get(), line.constData(), static_cast<std::size_t>(line.size()));
    // The flush waits for the disk without the lock, so that the transfers of a run
    // share their flushes instead of queueing for them. A compaction meanwhile reads the
    // line from the journal and flushes what it writes itself.
    lock.Reset();
    if (!written || !SyncDescriptor(journal.Get())) {
        SetError(error, FileErrorText(tree.Path() + u'/' + Name(kManifestJournalName), errno));
        return false;
    }
    // A new journal's name must reach the disk as well as its line.
    if (empty)
        tree.Sync();
    return true;
}

static bool Record(const QString& treeRoot, const ManifestEntry& entry, std::stop_token stop,
                   QString* error)
{
    return RecordAll(treeRoot, std::vector<ManifestEntry>{entry}, std::move(stop), error);
}

static bool Compact(const QString& treeRoot, std::stop_token stop, QString* error)
{
    const auto folder = SafeFolder::Open(treeRoot);
    if (!folder)
        return Failed(folder.Failure(), error);
    const SafeFolder& tree = *folder;
    // Nothing to fold, and the sums file is there to agree or not (verify tells which).
    if (!tree.StampOf(Name(kManifestJournalName)) &&
        (tree.StampOf(Name(kChecksumFileName)) || !tree.StampOf(Name(kManifestRecordName))))
        return true;
    // The look above was taken without the lock, and another process may have folded the journal
    // since. CompactLocked therefore reads everything again now that the lock is held.
    const FileDescriptor lock = TakeLock(treeRoot, stop, true, error);
    if (!lock)
        return false;
    StoredManifest stored;
    // The one call that asks for rebuildSums; the folds before removing, signing and reading leave
    // sums that differ from the records as they are.
    return CompactLocked(tree, stored, error, true);
}

static bool RemoveRecords(const QString& treeRoot, const std::vector<QString>& paths,
                          std::stop_token stop, QString* error)
{
    if (paths.empty())
        return true;
    const auto folder = SafeFolder::Open(treeRoot);
    if (!folder)
        return Failed(folder.Failure(), error);
    const SafeFolder& tree = *folder;
    const FileDescriptor lock = TakeLock(treeRoot, stop, true, error);
    if (!lock)
        return false;
    StoredManifest stored;
    // The journal has to be folded away first: a line left in it would bring a removed path back
    // with the next fold.
    if (!CompactLocked(tree, stored, error))
        return false;
    if (stored.checksumState == FileState::Failed || stored.recordState == FileState::Failed) {
        SetError(error, treeRoot + u": the manifest cannot be read"_s);
        return false;
    }
    // Counts over both maps, so a path in both gives 2. With 0 none of the paths was recorded, and
    // the files are not written again.
    std::size_t removed = 0;
    for (const QString& path : paths)
        removed += stored.files.checksums.erase(path) + stored.files.records.erase(path);
    if (removed == 0)
        return true;
    return WriteManifestFiles(tree, stored.files, error);
}

static bool Sign(const QString& treeRoot, const QString& privateKeyFile, QString* error)
{
    const auto folder = SafeFolder::Open(treeRoot);
    if (!folder)
        return Failed(folder.Failure(), error);
    const SafeFolder& tree = *folder;
    // Signing cannot be stopped: with an empty token the wait ends only with the lock or at the
    // deadline.
    const FileDescriptor lock = TakeLock(treeRoot, {}, true, error);
    if (!lock)
        return false;
    StoredManifest stored;
    // The signature covers the bytes of SHA256SUMS, so what is still in the journal has to get
    // there first. The lock is kept to the end, so that no other holder of it changes the sums
    // between reading and signing.
    if (!CompactLocked(tree, stored, error))
        return false;
    QByteArray checksums;
    switch (ReadWhole(tree, kChecksumFileName, checksums, error)) {
    // Without a checksum file there is nothing to sign, which counts as success.
    case FileState::Absent:
        return true;
    case FileState::NotRegular:
    case FileState::Foreign:
        // Another account's sums are never signed as ours.
        SetError(error, tree.Path() + u'/' + Name(kChecksumFileName) +
                            u": not this user's regular file"_s);
        return false;
    case FileState::Failed:
        return false;
    case FileState::Read:
        break;
    }
    const Result<QByteArray> signature = SignEd25519(privateKeyFile, checksums);
    if (!signature) {
        SetError(error, signature.Failure().Reason());
        return false;
    }
    // Ed25519 gives the same signature for the same key and bytes, so an equal one on disk needs
    // no writing. One that is missing, refused or unreadable is replaced, and the reason is not
    // asked for.
    QByteArray standing;
    if (ReadWhole(tree, kChecksumSignatureName, standing, nullptr) == FileState::Read &&
        standing == *signature)
        return true;
    if (!ReplaceInTree(tree, kChecksumSignatureName, *signature, error))
        return false;
    tree.Sync();
    return true;
}

// Neither locks nor folds: the two files are handed out byte for byte as they stand, because a
// signature holds for the exact bytes only.
static std::optional<SignedChecksums> ReadSigned(const QString& treeRoot, QString* error)
{
    const auto folder = SafeFolder::Open(treeRoot);
    if (!folder) {
        Failed(folder.Failure(), error);
        return std::nullopt;
    }
    const SafeFolder& tree = *folder;
    SignedChecksums read;
    // bytes points into read, so the loop fills both members. The first file that cannot be read
    // ends it, and no half-filled result is returned.
    for (const auto& [name, bytes] : {std::pair{kChecksumFileName, &read.checksums},
                                      std::pair{kChecksumSignatureName, &read.signature}}) {
        switch (ReadWhole(tree, name, *bytes, error)) {
        case FileState::Absent:
            // ReadWhole gives no reason for an absent file, so it is set here.
            SetError(error, tree.Path() + u'/' + Name(name) + u": not there"_s);
            return std::nullopt;
        case FileState::NotRegular:
        case FileState::Foreign:
            SetError(error, tree.Path() + u'/' + Name(name) + u": not this user's regular file"_s);
            return std::nullopt;
        case FileState::Failed:
            return std::nullopt;
        case FileState::Read:
            break;
        }
    }
    return read;
}

// The steps above say why they failed through *error; callers get an Error.
static Error Outcome(bool done, const QString& why, const std::stop_token& stop = {})
{
    if (done)
        return {};
    // The kind follows the stop token alone; why still holds the reason that the step itself gave.
    return {stop.stop_requested() ? ErrorKind::Stopped : ErrorKind::Failed, why};
}

Error RecordInManifest(const QString& treeRoot, const ManifestEntry& entry, std::stop_token stop)
{
    QString why;
    // stop is copied, not moved, because Outcome asks it afterwards. The same holds for the
    // functions below that take one.
    const bool done = Record(treeRoot, entry, stop, &why);
    return Outcome(done, why, stop);
}

Error RecordInManifest(const QString& treeRoot, const std::vector<ManifestEntry>& entries,
                       std::stop_token stop)
{
    QString why;
    const bool done = RecordAll(treeRoot, entries, stop, &why);
    return Outcome(done, why, stop);
}

Error CompactManifest(const QString& treeRoot, std::stop_token stop)
{
    QString why;
    const bool done = Compact(treeRoot, stop, &why);
    return Outcome(done, why, stop);
}

Error RemoveFromManifest(const QString& treeRoot, const std::vector<QString>& paths,
                         std::stop_token stop)
{
    QString why;
    const bool done = RemoveRecords(treeRoot, paths, stop, &why);
    return Outcome(done, why, stop);
}

Error SignManifest(const QString& treeRoot, const QString& privateKeyFile)
{
    QString why;
    const bool done = Sign(treeRoot, privateKeyFile, &why);
    return Outcome(done, why);
}

Result<SignedChecksums> ReadSignedChecksums(const QString& treeRoot)
{
    QString why;
    std::optional<SignedChecksums> read = ReadSigned(treeRoot, &why);
    if (!read)
        return Error::Failed(why);
    return Result<SignedChecksums>(std::move(*read));
}

// nullopt means that the tree cannot be opened or that none of the three files could be read.
// Files that were read but hold no entries give an empty ManifestFiles instead.
std::optional<ManifestFiles> ReadManifestFiles(const QString& treeRoot)
{
    const auto folder = SafeFolder::Open(treeRoot);
    if (!folder)
        return std::nullopt;
    const SafeFolder& tree = *folder;
    {
        // Whoever reads wants the files themselves, so fold the journal when we may.
        const FileDescriptor lock = TakeLock(treeRoot, {}, false, nullptr);
        StoredManifest stored;
        // Without the lock, or when the fold fails, control leaves this block, which gives the
        // lock back, and the reading starts afresh below.
        if (lock && CompactLocked(tree, stored, nullptr)) {
            if (!stored.Found())
                return std::nullopt;
            return std::move(stored.files);
        }
    }
    StoredManifest stored;
    // Merges in memory and writes nothing: Load lays the journal over the files, so the entries
    // are as current as after a fold.
    Load(tree, stored, nullptr, nullptr);
    if (!stored.Found())
        return std::nullopt;
    return std::move(stored.files);
}

// Takes files by value, as it completes the records in place and then moves them out. With records
// for a and checksums for a and b, the list holds a's full record and then an entry for b that has
// only path and digest set.
std::vector<ManifestEntry> MergedEntries(ManifestFiles files)
{
    std::map<QString, ManifestEntry>& entries = files.records;
    for (const auto& [path, sha256] : files.checksums) {
        if (entries.count(path))
            continue;
        ManifestEntry entry;
        entry.path = path;
        entry.sha256 = sha256;
        entries.emplace(path, std::move(entry));
    }
    // The list takes over the map's order, so it is sorted by path.
    std::vector<ManifestEntry> list;
    list.reserve(entries.size());
    for (auto& [path, entry] : entries)
        list.push_back(std::move(entry));
    return list;
}

std::optional<std::vector<ManifestEntry>> ReadManifest(const QString& treeRoot)
{
    std::optional<ManifestFiles> files = ReadManifestFiles(treeRoot);
    if (!files)
        return std::nullopt;
    return MergedEntries(std::move(*files));
}

// Compares the paths as text, made absolute and with "." and ".." resolved; links are not
// followed. For the tree "/data/tree", "/data/tree/x/../a" gives "a", and the tree itself gives
// nullopt.
std::optional<QString> PathInTree(const QString& treeRoot, const QString& filePath)
{
    const QString root = QDir::cleanPath(QFileInfo(treeRoot).absoluteFilePath());
    const QString file = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    // The slash belongs to the test: without it "/data/tree2/a" would pass as a file in
    // "/data/tree".
    if (!file.startsWith(root + u'/'))
        return std::nullopt;
    return file.mid(root.size() + 1);
}

} // namespace patchwell
