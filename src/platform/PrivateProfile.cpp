#include "platform/PrivateProfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <climits>
#include <list>
#include <mutex>
#include <sys/stat.h>

namespace patchwell {
namespace {

QString FoldName(QStringView name)
{
    name = name.trimmed();
    QString folded(name.size(), Qt::Uninitialized);
    QChar* out = folded.data();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80)
            return name.toString().toCaseFolded(); // rare: let Qt fold the whole name
        out[i] = QChar(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
    }
    return folded;
}

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView TrimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QStringView Unquote(QStringView value)
{
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\''))
        return value.mid(1, value.size() - 2);
    return value;
}

// Calls visit(lineStart, lineEnd, nextLineStart) for every line; CR, LF and CR LF end lines.
template <typename Text, typename Visit> void ForEachLine(const Text& text, Visit visit)
{
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != '\n' && text[end] != '\r')
            ++end;
        qsizetype next = end;
        if (next < n)
            next += (text[next] == '\r' && next + 1 < n && text[next + 1] == '\n') ? 2 : 1;
        visit(start, end, next);
        start = next;
    }
}

enum class LineKind { Blank, Comment, Section, Entry, Other };

struct ParsedLine
{
    LineKind kind = LineKind::Blank;
    QStringView name; // section name or key
    QStringView value;
};

ParsedLine ParseLine(QStringView line)
{
    const QStringView trimmed = TrimBlanks(line);
    if (trimmed.isEmpty())
        return {};
    if (trimmed.front() == u';')
        return {LineKind::Comment, {}, {}};
    if (trimmed.front() == u'[') {
        // The name runs to the last "]"; without one the line is no header at all and
        // is read as an entry line of the section before it.
        const qsizetype close = trimmed.lastIndexOf(u']');
        if (close > 0)
            return {LineKind::Section, TrimBlanks(trimmed.mid(1, close - 1)), {}};
    }
    const qsizetype equals = trimmed.indexOf(u'=');
    if (equals < 0)
        return {LineKind::Other, {}, {}};
    return {LineKind::Entry, TrimBlanks(trimmed.left(equals)),
            Unquote(TrimBlanks(trimmed.mid(equals + 1)))};
}

struct Fingerprint
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeSeconds = 0;
    long long mtimeNanoseconds = 0;
    bool operator==(const Fingerprint&) const = default;
};

std::optional<Fingerprint> FingerprintOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return Fingerprint{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec};
}

// A small cache of parsed files, most recently used first.
class DocumentCache
{
public:
    std::shared_ptr<const IniDocument> Get(const QString& path)
    {
        const auto fingerprint = FingerprintOf(path);
        if (!fingerprint)
            return nullptr;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->path == path && it->fingerprint == *fingerprint) {
                    m_entries.splice(m_entries.begin(), m_entries, it);
                    return it->document;
                }
            }
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        const QByteArray bytes = file.readAll();
        file.close();
        auto document = IniDocument::Parse(bytes);
        // The file may have changed while it was read; keep it only if it did not.
        if (FingerprintOf(path) == fingerprint)
            Put(path, *fingerprint, document);
        return document;
    }

    void Put(const QString& path, const Fingerprint& fingerprint,
             std::shared_ptr<const IniDocument> document)
    {
        std::lock_guard lock(m_mutex);
        m_entries.remove_if([&](const Entry& e) { return e.path == path; });
        m_entries.push_front({path, fingerprint, std::move(document)});
        while (m_entries.size() > kMaxDocuments)
            m_entries.pop_back();
    }

private:
    static constexpr std::size_t kMaxDocuments = 16;
    struct Entry
    {
        QString path;
        Fingerprint fingerprint;
        std::shared_ptr<const IniDocument> document;
    };
    std::mutex m_mutex;
    std::list<Entry> m_entries;
};

DocumentCache& Cache()
{
    static DocumentCache cache;
    return cache;
}

std::mutex& WriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::shared_ptr<const IniDocument> IniDocument::Parse(QByteArrayView bytes)
{
    auto document = std::make_shared<IniDocument>();
    document->m_encoding = DetectEightBitEncoding(bytes);
    const QString text = DecodeEightBit(bytes, document->m_encoding);
    Section* current = nullptr;
    Section ignored; // entries of a repeated section, which look-ups never reach
    ForEachLine(text, [&](qsizetype start, qsizetype end, qsizetype) {
        const ParsedLine line = ParseLine(QStringView(text).mid(start, end - start));
        if (line.kind == LineKind::Section) {
            const QString folded = FoldName(line.name);
            if (document->m_sections.contains(folded)) {
                ignored.values.clear();
                current = &ignored;
            } else {
                current = &document->m_sections[folded];
            }
        } else if (line.kind == LineKind::Entry && current) {
            QString folded = FoldName(line.name);
            if (!current->values.contains(folded))
                current->values.insert(std::move(folded), line.value.toString());
        }
    });
    return document;
}

bool IniDocument::HasSection(QStringView section) const
{
    return m_sections.contains(FoldName(section));
}

std::optional<QString> IniDocument::Value(QStringView section, QStringView key) const
{
    const auto s = m_sections.constFind(FoldName(section));
    if (s == m_sections.cend())
        return std::nullopt;
    const auto v = s->values.constFind(FoldName(key));
    if (v == s->values.cend())
        return std::nullopt;
    return *v;
}

QStringList IniDocument::SectionNames() const
{
    return m_sections.keys();
}

QStringList IniDocument::KeyNames(QStringView section) const
{
    const auto s = m_sections.constFind(FoldName(section));
    return s == m_sections.cend() ? QStringList() : s->values.keys();
}

namespace PrivateProfile {

std::shared_ptr<const IniDocument> Load(const QString& path)
{
    return Cache().Get(path);
}

QString ReadString(const QString& path, QStringView section, QStringView key,
                   const QString& defaultValue, int bufferChars)
{
    QString result = defaultValue;
    if (const auto document = Load(path)) {
        if (auto value = document->Value(section, key))
            result = std::move(*value);
    }
    if (bufferChars > 0 && result.size() > bufferChars - 1)
        result.truncate(bufferChars - 1);
    return result;
}

std::optional<int> LeadingNumber(QStringView text)
{
    if (text.isEmpty() || text.front() < u'0' || text.front() > u'9')
        return std::nullopt;
    long long number = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        number = number * 10 + (c.unicode() - u'0');
        if (number > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(number);
}

int ReadInt(const QString& path, QStringView section, QStringView key, int defaultValue)
{
    const auto document = Load(path);
    if (!document)
        return defaultValue;
    const auto value = document->Value(section, key);
    if (!value)
        return defaultValue;
    return LeadingNumber(*value).value_or(defaultValue);
}

QByteArray WithValue(const QByteArray& bytes, QStringView section, QStringView key,
                     const QString& value)
{
    const EightBitEncoding encoding = DetectEightBitEncoding(bytes);
    const QByteArray eol = bytes.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    const QString wantedSection = FoldName(section);
    const QString wantedKey = FoldName(key);

    // Byte positions: the key's line, or where a new key of the section goes.
    qsizetype replaceStart = -1, replaceEnd = -1, insertAt = -1;
    QString keySpelling = key.toString();
    bool inSection = false, sectionSeen = false;
    ForEachLine(bytes, [&](qsizetype start, qsizetype end, qsizetype next) {
        if (replaceStart >= 0)
            return;
        const QString line =
            DecodeEightBit(QByteArrayView(bytes).sliced(start, end - start), encoding);
        const ParsedLine parsed = ParseLine(line);
        if (parsed.kind == LineKind::Section) {
            const bool match = !sectionSeen && FoldName(parsed.name) == wantedSection;
            if (match) {
                sectionSeen = true;
                insertAt = next;
            }
            inSection = match;
        } else if (inSection && parsed.kind != LineKind::Blank) {
            insertAt = next;
            if (parsed.kind == LineKind::Entry && FoldName(parsed.name) == wantedKey) {
                replaceStart = start;
                replaceEnd = end;
                keySpelling = parsed.name.toString();
            }
        }
    });

    const QByteArray entry = EncodeEightBit(keySpelling + u'=' + value, encoding);
    QByteArray updated;
    if (replaceStart >= 0) {
        updated = bytes.left(replaceStart) + entry + bytes.mid(replaceEnd);
    } else if (sectionSeen) {
        // The section's last line may lack its line end at the end of the file.
        QByteArray head = bytes.left(insertAt);
        if (!head.isEmpty() && !head.endsWith('\n') && !head.endsWith('\r'))
            head += eol;
        updated = head + entry + eol + bytes.mid(insertAt);
    } else {
        updated = bytes;
        if (!updated.isEmpty() && !updated.endsWith('\n') && !updated.endsWith('\r'))
            updated += eol;
        updated += EncodeEightBit(u'[' + section.toString() + u']', encoding) + eol + entry + eol;
    }
    return updated;
}

bool WriteString(const QString& path, QStringView section, QStringView key, const QString& value)
{
    std::lock_guard lock(WriteMutex());

    QByteArray bytes;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadWrite))
            return false; // read-only or locked: Windows refuses such a write too
        bytes = existing.readAll();
        existing.close();
    }
    const QByteArray updated = WithValue(bytes, section, key, value);

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(updated) != updated.size()) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    if (const auto fingerprint = FingerprintOf(path))
        Cache().Put(path, *fingerprint, IniDocument::Parse(updated));
    return true;
}

} // namespace PrivateProfile
} // namespace patchwell
