#include "platform/PrivateProfile.h"

#include "platform/AtomicFile.h"
#include "platform/SafeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

using namespace Qt::StringLiterals;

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

// Names compare as FoldName would make them: ASCII letters without regard to case,
// anything else through Qt's case folding.
char16_t LowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

char16_t Unit(char c)
{
    return static_cast<char16_t>(c);
}

char16_t Unit(QChar c)
{
    return c.unicode();
}

// Two ASCII names, bytes or text, alike without regard to case.
template <typename A, typename B> bool SameAsciiName(const A& a, const B& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto x, auto y) {
               return LowerAscii(Unit(x)) == LowerAscii(Unit(y));
           });
}

// The ASCII white space QString::trimmed drops, dropped from bytes.
QByteArrayView TrimAsciiSpace(QByteArrayView text)
{
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

// FoldName of the decoded bytes; an ASCII name is folded straight from its bytes.
QString FoldBytes(QByteArrayView name, EightBitEncoding encoding)
{
    if (!IsAscii(name))
        return FoldName(DecodeEightBit(name, encoding));
    name = TrimAsciiSpace(name);
    QString folded(name.size(), Qt::Uninitialized);
    std::transform(name.begin(), name.end(), folded.begin(),
                   [](char c) { return QChar(LowerAscii(Unit(c))); });
    return folded;
}

// The line syntax is all ASCII, which no byte of a UTF-8 sequence is, so lines parse the
// same as bytes (for the writer) and as decoded text (for the reader).
template <typename Char> bool IsBlank(Char c)
{
    return c == Char(' ') || c == Char('\t');
}

template <typename View> View TrimBlanks(View text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

template <typename View> View Unquote(View value)
{
    using Char = std::remove_cvref_t<decltype(value[0])>;
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == Char('"') || value.front() == Char('\'')))
        return value.sliced(1, value.size() - 2);
    return value;
}

// Calls visit(lineStart, lineEnd, nextLineStart) for every line; CR, LF and CR LF end lines.
// A UTF-8 byte-order mark before the first line is not part of it, as Windows' profile
// reader skips it: otherwise the file's first section would be lost.
template <typename Text, typename Visit> void ForEachLine(const Text& text, Visit visit)
{
    const qsizetype n = text.size();
    qsizetype start = n >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
                              static_cast<unsigned char>(text[1]) == 0xBB &&
                              static_cast<unsigned char>(text[2]) == 0xBF
                          ? 3
                          : 0;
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

template <typename View> struct ParsedLine
{
    LineKind kind = LineKind::Blank;
    View name; // section name or key
    View value;
};

template <typename View> ParsedLine<View> ParseLine(View line)
{
    using Char = std::remove_cvref_t<decltype(line[0])>;
    const View trimmed = TrimBlanks(line);
    if (trimmed.isEmpty())
        return {};
    if (trimmed.front() == Char(';'))
        return {LineKind::Comment, {}, {}};
    if (trimmed.front() == Char('[')) {
        // The name runs to the last "]"; without one the line is no header at all and
        // is read as an entry line of the section before it.
        const qsizetype close = trimmed.lastIndexOf(Char(']'));
        if (close > 0)
            return {LineKind::Section, TrimBlanks(trimmed.sliced(1, close - 1)), {}};
    }
    const qsizetype equals = trimmed.indexOf(Char('='));
    if (equals < 0)
        return {LineKind::Other, {}, {}};
    return {LineKind::Entry, TrimBlanks(trimmed.first(equals)),
            Unquote(TrimBlanks(trimmed.sliced(equals + 1)))};
}

constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kHashFactor = 0x100000001b3ULL;

std::uint64_t Mix(std::uint64_t h)
{
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
}

// Hashes the name as case folded, one code point at a time (Qt folds names so too).
std::uint64_t NameHash(QStringView name)
{
    std::uint64_t h = kHashStart;
    const auto add = [&h](char16_t unit) { h = (h ^ unit) * kHashFactor; };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (unit < 0x80) {
            add(LowerAscii(unit));
            continue;
        }
        char32_t point = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() &&
            QChar::isLowSurrogate(name[i + 1].unicode()))
            point = QChar::surrogateToUcs4(unit, name[++i].unicode());
        const char32_t folded = QChar::toCaseFolded(point);
        if (QChar::requiresSurrogates(folded)) {
            add(QChar::highSurrogate(folded));
            add(QChar::lowSurrogate(folded));
        } else {
            add(static_cast<char16_t>(folded));
        }
    }
    return Mix(h);
}

// ASCII bytes hash as the same text decoded would.
std::uint64_t NameHash(QByteArrayView asciiName)
{
    std::uint64_t h = kHashStart;
    for (const char c : asciiName)
        h = (h ^ LowerAscii(Unit(c))) * kHashFactor;
    return Mix(h);
}

// Sections with no more keys than this are searched without the key table.
constexpr std::uint32_t kScannedKeys = 8;

// Keys of different sections hash apart.
std::uint64_t SectionSeed(std::size_t section)
{
    return 0x9e3779b97f4a7c15ULL * (section + 1);
}

// A table of twice as many slots as it will hold, at least 8, a power of two.
std::size_t TableLength(std::size_t count)
{
    std::size_t length = 8;
    while (length < 2 * count)
        length *= 2;
    return length;
}

// The slot that holds the index (plus one) for which same(index) holds, or else the free
// slot where it would go.
template <typename Same>
std::size_t FindSlot(const std::vector<std::uint32_t>& table, std::uint64_t hash, Same same)
{
    const std::size_t mask = table.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (table[slot] && !same(table[slot] - 1))
        slot = (slot + 1) & mask;
    return slot;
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

Fingerprint FingerprintOf(const struct stat& info)
{
    return Fingerprint{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec};
}

// The file under the name itself, never what a link there points to.
std::optional<Fingerprint> FingerprintOf(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FingerprintOf(info);
}

// A small cache of parsed files, most recently used first.
class DocumentCache
{
public:
    // The file is opened each time, by the trust's rule, and what the cache holds serves
    // only when it describes that very file unchanged.
    Result<std::shared_ptr<const IniDocument>> Get(const QString& path, FileTrust trust)
    {
        const auto opened = trust == FileTrust::OwnFile ? OpenOwnFileAt(path) : OpenNamedFile(path);
        if (!opened)
            return opened.Failure();
        const FileDescriptor& file = *opened;
        struct stat info = {};
        if (!file || ::fstat(file.Get(), &info) != 0)
            return std::shared_ptr<const IniDocument>();
        const Fingerprint fingerprint = FingerprintOf(info);
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->path == path && it->fingerprint == fingerprint) {
                    m_entries.splice(m_entries.begin(), m_entries, it);
                    return {it->document};
                }
            }
        }
        const auto bytes = ReadRest(file.Get());
        if (!bytes)
            return FileFailure(path, errno);
        auto document = IniDocument::Parse(*bytes);
        // The file may have changed while it was read; keep it only if it did not.
        struct stat after = {};
        if (::fstat(file.Get(), &after) == 0 && FingerprintOf(after) == fingerprint)
            Put(path, fingerprint, document);
        return {std::move(document)};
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

constexpr auto kLockSuffix = ".lock";
// A lock left by a program that died is taken over after this long.
constexpr std::chrono::milliseconds kStaleLockTime{30000};
constexpr std::chrono::milliseconds kLockWait{10000};

// The file's bytes with every entry written: a key already in its section (the first
// one by that name) gets its value in place, a new key goes after the last line of the
// first section of its name, a new section goes at the end. Every other byte stays. One
// pass over the file, whatever the number of entries.
QByteArray MergeEntries(const QByteArray& bytes,
                        const std::vector<PrivateProfile::IniEntry>& entries)
{
    const EightBitEncoding encoding = DetectEightBitEncoding(bytes);
    const QByteArray eol = bytes.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");

    struct Wanted
    {
        QString section;                   // the spelling a new section header takes
        std::vector<std::size_t> order;    // entries by first appearance
        QHash<QString, std::size_t> byKey; // folded key -> entry, the last value wins
        bool seen = false;
        qsizetype insertAt = -1;
    };
    std::vector<Wanted> wanted;
    QHash<QString, std::size_t> sectionIndex;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString folded = FoldName(entries[i].section);
        auto s = sectionIndex.constFind(folded);
        if (s == sectionIndex.cend()) {
            s = sectionIndex.insert(folded, wanted.size());
            wanted.push_back({entries[i].section, {}, {}, false, -1});
        }
        Wanted& w = wanted[*s];
        const QString key = FoldName(entries[i].key);
        const auto k = w.byKey.find(key);
        if (k == w.byKey.end()) {
            w.byKey.insert(key, i);
            w.order.push_back(i);
        } else {
            // The latest value under the first spelling.
            *k = i;
        }
    }
    const auto entryLine = [&](std::size_t i, const QString& keySpelling) {
        return EncodeEightBit(keySpelling + u'=' + entries[i].value, encoding);
    };

    struct Edit
    {
        qsizetype start;
        qsizetype end; // == start for an insertion
        QByteArray text;
    };
    std::vector<Edit> edits;
    QSet<std::size_t> written;
    Wanted* current = nullptr;
    ForEachLine(bytes, [&](qsizetype start, qsizetype end, qsizetype next) {
        const auto parsed = ParseLine(QByteArrayView(bytes).sliced(start, end - start));
        if (parsed.kind == LineKind::Section) {
            current = nullptr;
            const auto s = sectionIndex.constFind(FoldBytes(parsed.name, encoding));
            if (s != sectionIndex.cend() && !wanted[*s].seen) {
                current = &wanted[*s];
                current->seen = true;
                current->insertAt = next;
            }
        } else if (current && parsed.kind != LineKind::Blank) {
            current->insertAt = next;
            if (parsed.kind != LineKind::Entry)
                return;
            const auto k = current->byKey.constFind(FoldBytes(parsed.name, encoding));
            if (k == current->byKey.cend() || written.contains(*k))
                return;
            written.insert(*k);
            edits.push_back({start, end, entryLine(*k, DecodeEightBit(parsed.name, encoding))});
        }
    });

    const auto endLine = [&](QByteArray& text) {
        if (!text.isEmpty() && !text.endsWith('\n') && !text.endsWith('\r'))
            text += eol;
    };
    QByteArray appended;
    for (Wanted& w : wanted) {
        QByteArray lines;
        for (std::size_t first : w.order) {
            const std::size_t i = w.byKey.value(FoldName(entries[first].key));
            if (!written.contains(i))
                lines += entryLine(i, entries[first].key) + eol;
        }
        if (lines.isEmpty())
            continue;
        if (w.seen)
            edits.push_back({w.insertAt, w.insertAt, lines});
        else
            appended += EncodeEightBit(u'[' + w.section + u']', encoding) + eol + lines;
    }
    // Insertions go before a replacement that starts at the same place.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });

    QByteArray updated;
    updated.reserve(bytes.size() + appended.size() + 64);
    qsizetype at = 0;
    for (const Edit& edit : edits) {
        updated += QByteArrayView(bytes).sliced(at, edit.start - at);
        if (edit.start == edit.end)
            endLine(updated); // the section's last line may lack its line end
        updated += edit.text;
        at = edit.end;
    }
    updated += QByteArrayView(bytes).sliced(at);
    if (!appended.isEmpty()) {
        endLine(updated);
        updated += appended;
    }
    return updated;
}

} // namespace

std::shared_ptr<const IniDocument> IniDocument::Parse(const QByteArray& bytes)
{
    auto document = std::make_shared<IniDocument>();
    if (bytes.size() >= qsizetype(std::numeric_limits<std::uint32_t>::max()))
        return document;
    IniDocument& d = *document;
    d.m_encoding = DetectEightBitEncoding(bytes);
    d.m_bytes = bytes;
    const QByteArrayView text(d.m_bytes);
    const auto spanOf = [&](QByteArrayView part) {
        return part.isEmpty() ? Span{} : Span{part.data() - text.data(), part.size()};
    };

    // Every header and every entry after a header, repeats included, in file order. The
    // line syntax is ASCII, so lines parse as bytes just as they would decoded.
    struct Header
    {
        Span name;
        std::size_t firstEntry;
    };
    std::vector<Header> headers;
    std::vector<Entry> entries;
    ForEachLine(text, [&](qsizetype start, qsizetype end, qsizetype) {
        const auto line = ParseLine(text.sliced(start, end - start));
        if (line.kind == LineKind::Section)
            headers.push_back({d.TrimmedName(line.name), entries.size()});
        else if (line.kind == LineKind::Entry && !headers.empty())
            entries.push_back({d.TrimmedName(line.name), spanOf(line.value)});
    });

    // Keeps the first section of each name and the first key of each name in it. Only
    // sections of more than kScannedKeys keys put theirs in the key table.
    const auto entriesOf = [&](std::size_t h) {
        return (h + 1 < headers.size() ? headers[h + 1].firstEntry : entries.size()) -
               headers[h].firstEntry;
    };
    std::size_t tableEntries = 0;
    for (std::size_t h = 0; h < headers.size(); ++h) {
        if (entriesOf(h) > kScannedKeys)
            tableEntries += entriesOf(h);
    }
    d.m_sectionSlots.assign(TableLength(headers.size()), 0);
    d.m_entrySlots.assign(TableLength(tableEntries), 0);
    d.m_sections.reserve(headers.size());
    d.m_entries.reserve(entries.size());
    for (std::size_t h = 0; h < headers.size(); ++h) {
        const Span name = headers[h].name;
        const auto slot = FindSlot(d.m_sectionSlots, d.NameHashOf(name), [&](std::size_t s) {
            return d.SameNames(d.m_sections[s].name, name);
        });
        if (d.m_sectionSlots[slot])
            continue; // a repeated section: look-ups never reach its entries
        const std::size_t sectionIndex = d.m_sections.size();
        d.m_sectionSlots[slot] = static_cast<std::uint32_t>(sectionIndex + 1);
        Section& section = d.m_sections.emplace_back();
        section.name = name;
        section.firstEntry = static_cast<std::uint32_t>(d.m_entries.size());
        const bool scanned = entriesOf(h) <= kScannedKeys;
        for (std::size_t e = headers[h].firstEntry; e < headers[h].firstEntry + entriesOf(h); ++e) {
            const Span key = entries[e].key;
            const auto kept = d.m_entries.begin() + section.firstEntry;
            if (scanned) {
                if (std::any_of(kept, d.m_entries.end(),
                                [&](const Entry& entry) { return d.SameNames(entry.key, key); }))
                    continue;
            } else {
                const auto keySlot = FindSlot(
                    d.m_entrySlots, Mix(d.NameHashOf(key) + SectionSeed(sectionIndex)),
                    [&](std::size_t i) {
                        return i >= section.firstEntry && d.SameNames(d.m_entries[i].key, key);
                    });
                if (d.m_entrySlots[keySlot])
                    continue;
                d.m_entrySlots[keySlot] = static_cast<std::uint32_t>(d.m_entries.size() + 1);
            }
            d.m_entries.push_back(entries[e]);
            ++section.entryCount;
        }
    }
    return document;
}

IniDocument::Span IniDocument::TrimmedName(QByteArrayView name) const
{
    // What QString::trimmed drops: ASCII white space here, anything wider decoded below.
    name = TrimAsciiSpace(name);
    if (name.isEmpty())
        return {};
    const qsizetype start = name.data() - m_bytes.constData();
    if (static_cast<unsigned char>(name.front()) < 0x80 &&
        static_cast<unsigned char>(name.back()) < 0x80)
        return {start, name.size()};
    const QString decoded = DecodeEightBit(name, m_encoding);
    const QStringView kept = QStringView(decoded).trimmed();
    const qsizetype lead = kept.isEmpty() ? decoded.size() : kept.data() - decoded.constData();
    const qsizetype trail = decoded.size() - lead - kept.size();
    const auto bytesOf = [&](QStringView part) {
        return EncodeEightBit(part.toString(), m_encoding).size();
    };
    const qsizetype leadBytes = bytesOf(QStringView(decoded).first(lead));
    const qsizetype trailBytes = bytesOf(QStringView(decoded).last(trail));
    const qsizetype length = name.size() - leadBytes - trailBytes;
    return length > 0 ? Span{start + leadBytes, length} : Span{};
}

std::uint64_t IniDocument::NameHashOf(Span stored) const
{
    const QByteArrayView bytes = Bytes(stored);
    return IsAscii(bytes) ? NameHash(bytes) : NameHash(QStringView(Decoded(stored)));
}

bool IniDocument::NameIs(Span stored, QStringView name, bool asciiName) const
{
    const QByteArrayView bytes = Bytes(stored);
    if (asciiName) {
        // A character beyond ASCII never folds to an ASCII one in Windows-1252, and takes
        // at least two bytes in UTF-8: a stored name of no more bytes than the ASCII name
        // has characters matches only as ASCII does.
        if (bytes.size() <= name.size())
            return SameAsciiName(bytes, name);
        if (IsAscii(bytes))
            return false;
    }
    return Decoded(stored).compare(name, Qt::CaseInsensitive) == 0;
}

bool IniDocument::SameNames(Span a, Span b) const
{
    const QByteArrayView first = Bytes(a);
    const QByteArrayView second = Bytes(b);
    if (IsAscii(first) && IsAscii(second))
        return SameAsciiName(first, second);
    return Decoded(a).compare(Decoded(b), Qt::CaseInsensitive) == 0;
}

qsizetype IniDocument::FindSection(QStringView name) const
{
    name = name.trimmed();
    const bool ascii = IsAscii(name);
    const auto slot = FindSlot(m_sectionSlots, NameHash(name), [&](std::size_t s) {
        return NameIs(m_sections[s].name, name, ascii);
    });
    return m_sectionSlots[slot] ? static_cast<qsizetype>(m_sectionSlots[slot]) - 1 : -1;
}

qsizetype IniDocument::FindEntry(std::size_t section, QStringView key) const
{
    key = key.trimmed();
    const bool ascii = IsAscii(key);
    const Section& within = m_sections[section];
    // A section of a few keys is read straight through: its entries sit side by side,
    // where a look-up in the table of every key costs a far-off read.
    if (within.entryCount <= kScannedKeys) {
        for (std::uint32_t i = within.firstEntry; i < within.firstEntry + within.entryCount; ++i) {
            if (NameIs(m_entries[i].key, key, ascii))
                return i;
        }
        return -1;
    }
    const auto slot =
        FindSlot(m_entrySlots, Mix(NameHash(key) + SectionSeed(section)), [&](std::size_t i) {
            return i >= within.firstEntry && i < within.firstEntry + within.entryCount &&
                   NameIs(m_entries[i].key, key, ascii);
        });
    return m_entrySlots[slot] ? static_cast<qsizetype>(m_entrySlots[slot]) - 1 : -1;
}

bool IniDocument::HasSection(QStringView section) const
{
    return FindSection(section) >= 0;
}

std::optional<QByteArrayView> IniDocument::ValueBytes(QStringView section, QStringView key) const
{
    return ValueBytesIn(FindSection(section), key);
}

std::optional<QByteArrayView> IniDocument::ValueBytesIn(qsizetype section, QStringView key) const
{
    if (section < 0 || section >= SectionCount())
        return std::nullopt;
    const qsizetype e = FindEntry(static_cast<std::size_t>(section), key);
    if (e < 0)
        return std::nullopt;
    return Bytes(m_entries[static_cast<std::size_t>(e)].value);
}

std::optional<QString> IniDocument::Value(QStringView section, QStringView key) const
{
    return ValueIn(FindSection(section), key);
}

std::optional<QString> IniDocument::ValueIn(qsizetype section, QStringView key) const
{
    const auto bytes = ValueBytesIn(section, key);
    if (!bytes)
        return std::nullopt;
    return DecodeEightBit(*bytes, m_encoding);
}

QStringList IniDocument::SectionNames() const
{
    QStringList names;
    names.reserve(SectionCount());
    for (const Section& section : m_sections)
        names.append(FoldName(Decoded(section.name)));
    return names;
}

QStringList IniDocument::KeyNames(QStringView section) const
{
    QStringList names;
    const qsizetype s = FindSection(section);
    if (s < 0)
        return names;
    const Section& within = m_sections[static_cast<std::size_t>(s)];
    names.reserve(within.entryCount);
    for (std::uint32_t i = 0; i < within.entryCount; ++i)
        names.append(FoldName(Decoded(m_entries[within.firstEntry + i].key)));
    return names;
}

std::vector<std::pair<QString, int>> IniDocument::KeyLines(QStringView section) const
{
    std::vector<std::pair<QString, int>> keys;
    const qsizetype s = FindSection(section);
    if (s < 0)
        return keys;
    const Section& within = m_sections[static_cast<std::size_t>(s)];
    // Entries are in file order, so the line count goes on from the previous one.
    int line = 1;
    qsizetype counted = 0;
    for (std::uint32_t i = 0; i < within.entryCount; ++i) {
        const Span key = m_entries[within.firstEntry + i].key;
        if (key.length == 0 || key.start < counted)
            continue;
        line += static_cast<int>(
            QByteArrayView(m_bytes).sliced(counted, key.start - counted).count('\n'));
        counted = key.start;
        keys.emplace_back(Decoded(key), line);
    }
    return keys;
}

namespace PrivateProfile {

Result<std::shared_ptr<const IniDocument>> Load(const QString& path, FileTrust trust)
{
    return Cache().Get(path, trust);
}

QString ReadString(const QString& path, QStringView section, QStringView key,
                   const QString& defaultValue, int bufferChars, FileTrust trust)
{
    QString result = defaultValue;
    if (const auto document = Load(path, trust).ValueOr(nullptr)) {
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
    const auto document = Load(path).ValueOr(nullptr);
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
    return MergeEntries(bytes, {{section.toString(), key.toString(), value}});
}

Error WriteStrings(const QString& path, const std::vector<IniEntry>& entries)
{
    const auto fail = [&](const QString& reason) {
        return Error::Failed(reason).Prefixed(u"cannot write "_s + QDir::toNativeSeparators(path));
    };
    std::lock_guard inProcess(WriteMutex());
    // Other programs on the same folder write the file too: each write reads what is on
    // disk and replaces it while holding this lock, so none loses what another wrote.
    QLockFile lock(path + QString::fromLatin1(kLockSuffix));
    lock.setStaleLockTime(kStaleLockTime);
    if (!lock.tryLock(kLockWait)) {
        return fail(lock.error() == QLockFile::LockFailedError
                        ? u"another program holds it"_s
                        : u"its lock file cannot be created"_s);
    }

    // Only this user's own file is merged: a link, a FIFO or another account's file
    // planted under the name is refused, never read or written through.
    const auto existing = ReadOwnFileAt(path);
    if (!existing)
        return existing.Failure();
    const QByteArray bytes = existing->value_or(QByteArray());
    const QByteArray updated = MergeEntries(bytes, entries);

    AtomicFile out(path);
    if (!out.Open() || !out.Write(updated) || !out.Commit())
        return out.Failure().Prefixed(u"cannot write "_s + QDir::toNativeSeparators(path));
    if (const auto fingerprint = FingerprintOf(path))
        Cache().Put(path, *fingerprint, IniDocument::Parse(updated));
    return {};
}

bool WriteString(const QString& path, QStringView section, QStringView key, const QString& value)
{
    return !WriteStrings(path, {IniEntry{section.toString(), key.toString(), value}});
}

Error ReplaceFile(const QString& path, const QString& replacement)
{
    const QString operation = u"cannot replace "_s + QDir::toNativeSeparators(path);
    const auto fail = [&](const QString& reason, ErrorKind kind = ErrorKind::Failed) {
        return Error(kind, reason).Prefixed(operation);
    };
    std::lock_guard inProcess(WriteMutex());
    QLockFile lock(path + QString::fromLatin1(kLockSuffix));
    lock.setStaleLockTime(kStaleLockTime);
    if (!lock.tryLock(kLockWait))
        return fail(u"its lock cannot be taken"_s);
    // Both names are reached through one descriptor of the folder, and only this user's
    // own regular file goes into place.
    const auto opened = SafeFolder::Open(FolderOf(path));
    if (!opened)
        return opened.Failure().Prefixed(operation);
    const SafeFolder& folder = *opened;
    const QString from = FolderOf(replacement);
    SafeFolder privateFolder;
    if (from != FolderOf(path)) {
        if (FolderOf(from) != FolderOf(path))
            return fail(replacement + u": not in the same folder"_s);
        // Only this user can reach a private folder: nobody swaps the file between the
        // check and the rename.
        auto below = folder.OpenPrivateBelow(NameOf(from));
        if (!below)
            return below.Failure().Prefixed(operation);
        privateFolder = std::move(*below);
    }
    const SafeFolder& source = privateFolder.Valid() ? privateFolder : folder;
    const auto status = source.Stat(NameOf(replacement));
    if (!status || !S_ISREG(status->st_mode) || status->st_uid != ::geteuid() ||
        status->st_nlink != 1)
        return fail(replacement + u": not this user's own regular file"_s,
                    status ? ErrorKind::Refused : ErrorKind::Failed);
    return source.Rename(NameOf(replacement), folder, NameOf(path)).Prefixed(operation);
}

} // namespace PrivateProfile
} // namespace patchwell
