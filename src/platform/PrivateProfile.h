#pragma once

#include "platform/EightBitText.h"
#include "platform/Error.h"
#include "platform/SafeFolder.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace patchwell {

// One parsed INI file. Section and key names match without regard to case; where a
// section or a key appears twice, the first one is the one that counts.
// The file's bytes are kept whole and names and values are places in them, decoded when
// asked for, so a document costs little more than its file, however many sections and
// keys it holds.
class IniDocument
{
public:
    // Keeps bytes, shared rather than copied, as the document's text.
    static std::shared_ptr<const IniDocument> Parse(const QByteArray& bytes);

    bool HasSection(QStringView section) const;
    // A section found once for several look-ups in it (ValueIn): -1 when there is none.
    qsizetype SectionIndex(QStringView section) const { return FindSection(section); }
    std::optional<QString> Value(QStringView section, QStringView key) const;
    // The value's bytes as the file holds them, undecoded: ASCII reads the same in any
    // encoding, so a caller after digits need not decode it.
    std::optional<QByteArrayView> ValueBytes(QStringView section, QStringView key) const;
    // Value of the key in the section of that SectionIndex; nullopt for -1.
    std::optional<QString> ValueIn(qsizetype section, QStringView key) const;
    std::optional<QByteArrayView> ValueBytesIn(qsizetype section, QStringView key) const;
    EightBitEncoding Encoding() const { return m_encoding; }
    qsizetype SectionCount() const { return static_cast<qsizetype>(m_sections.size()); }
    // The names as look-ups match them (case folded), in no particular order.
    QStringList SectionNames() const;
    QStringList KeyNames(QStringView section) const;
    // The section's keys as the file spells them, in file order, each with the number
    // of its line (from 1): what a message about a key names.
    std::vector<std::pair<QString, int>> KeyLines(QStringView section) const;

private:
    // 32-bit places keep a key of a large file to 16 bytes; a file of 4 GiB or more (no
    // INI file is) reads as empty.
    struct Span
    {
        Span() = default;
        Span(qsizetype at, qsizetype size)
            : start(static_cast<std::uint32_t>(at)), length(static_cast<std::uint32_t>(size))
        {}
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    struct Section
    {
        Span name;
        std::uint32_t firstEntry = 0;
        std::uint32_t entryCount = 0;
    };
    struct Entry
    {
        Span key;
        Span value;
    };

    QByteArrayView Bytes(Span span) const
    {
        return QByteArrayView(m_bytes).sliced(span.start, span.length);
    }
    QString Decoded(Span span) const { return DecodeEightBit(Bytes(span), m_encoding); }
    // The name without the white space around it.
    Span TrimmedName(QByteArrayView name) const;
    std::uint64_t NameHashOf(Span stored) const;
    // asciiName: whether name is all ASCII, asked once for the many names it meets.
    bool NameIs(Span stored, QStringView name, bool asciiName) const;
    bool SameNames(Span a, Span b) const;
    // Index into m_sections, or -1.
    qsizetype FindSection(QStringView name) const;
    // Index into m_entries of the key in the section, or -1.
    qsizetype FindEntry(std::size_t section, QStringView key) const;

    EightBitEncoding m_encoding = EightBitEncoding::Utf8;
    QByteArray m_bytes;
    std::vector<Section> m_sections;
    std::vector<Entry> m_entries; // each section's entries one after another, in file order
    // Open-addressed hash tables of index + 1 (0: free), a power of two long.
    std::vector<std::uint32_t> m_sectionSlots;
    std::vector<std::uint32_t> m_entrySlots;
};

// The private-profile calls: a file is parsed once and served from memory until it
// changes on disk; writes replace the file atomically.
namespace PrivateProfile {

// The document of a file, null when there is no file, or why it cannot be read.
Result<std::shared_ptr<const IniDocument>> Load(const QString& path,
                                                FileTrust trust = FileTrust::OwnFile);

// bufferChars > 0 cuts the result to bufferChars - 1 characters, as a caller's
// fixed buffer would; 0 keeps it whole.
QString ReadString(const QString& path, QStringView section, QStringView key,
                   const QString& defaultValue, int bufferChars = 0,
                   FileTrust trust = FileTrust::OwnFile);

// The value's leading decimal digits; the default when it has none or is missing.
int ReadInt(const QString& path, QStringView section, QStringView key, int defaultValue);

// Writes take only this user's own file under the name (a link, a FIFO or another
// account's file there is refused) and replace it through its folder's descriptor.
// Creates the file, section and key as needed, replaces an existing value in place and
// keeps every other byte of the file. False when the file cannot be written; the old
// file is then left as it was.
bool WriteString(const QString& path, QStringView section, QStringView key, const QString& value);

struct IniEntry
{
    QString section;
    QString key;
    QString value;
};

// WriteString of every entry (a later entry for the same key wins), in one pass over the
// file and one atomic replacement. The file is read and replaced under a lock file beside
// it ("<name>.lock"), so programs writing the same file never lose each other's entries.
// When the file cannot be written, the old file stays as it was.
Error WriteStrings(const QString& path, const std::vector<IniEntry>& entries);

// Renames replacement over path under the lock WriteStrings takes. replacement is this
// user's own regular file in path's folder or in a private folder of it
// (SafeFolder::OpenPrivateBelow). When that fails, path is untouched.
Error ReplaceFile(const QString& path, const QString& replacement);

// The bytes of a file after WriteString has set section/key to value in it.
QByteArray WithValue(const QByteArray& bytes, QStringView section, QStringView key,
                     const QString& value);

// Leading decimal digits of text, saturated to int; nullopt when it starts otherwise.
std::optional<int> LeadingNumber(QStringView text);

} // namespace PrivateProfile
} // namespace patchwell
