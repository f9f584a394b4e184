/*
 * Sorts a file into a signable format by its leading bytes, then by a zip's directory, and last by
 * script suffix or signature block. SignedFormatOf reads the head once and hands it to the checks
 * in turn; those that need more read it by position through ReadAt. Nothing here verifies a
 * signature.
 */
#include "platform/Authenticode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

// A file's signable format from its bytes, the same on every system.

namespace patchwell {
namespace {

// A zip's central directory, and the tail a script's signature block starts in.
constexpr qint64 kMaxZipDirectory = 16 << 20;
constexpr qint64 kScriptTail = 1 << 20;

// Returns fewer bytes than asked for at the end of the file or on a read error, so callers must
// check the size or compare contents. The descriptor's own offset does not move.
QByteArray ReadAt(int descriptor, qint64 offset, qint64 length)
{
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t count = ::pread(descriptor, bytes.data() + done,
                                      static_cast<size_t>(length - done), offset + done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += count;
    }
    bytes.truncate(static_cast<qsizetype>(done));
    return bytes;
}

// Reads a little-endian number of up to 4 bytes, starting from the highest: 80 01 00 00 gives
// 0x180. The caller must make sure that at + width lies within bytes.
quint32 Little(const QByteArray& bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(at + i));
    return value;
}

bool IsPe(int descriptor, const QByteArray& head)
{
    // 0x40 bytes are just enough to hold the four-byte field at 0x3c.
    if (head.size() < 0x40 || !head.startsWith("MZ"))
        return false;
    const quint32 offset = Little(head, 0x3c, 4);
    // A read past the end comes back short and compares unequal. The explicit length 4 keeps the
    // two zero bytes in the comparison.
    return offset < (1u << 28) && ReadAt(descriptor, offset, 4) == QByteArray("PE\0\0", 4);
}

// A DER SEQUENCE whose first member is the signedData content type.
bool IsSignedDataDer(const QByteArray& head)
{
    static const QByteArray kSignedData("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11);
    if (head.size() < 16 || static_cast<quint8>(head[0]) != 0x30)
        return false;
    const quint8 length = static_cast<quint8>(head[1]);
    // In the long form the low seven bits count the length bytes that follow: 30 45 skips 2 bytes,
    // 30 82 01 00 skips 4.
    const qsizetype skip = length < 0x80 ? 2 : 2 + (length & 0x7f);
    return head.mid(skip, kSignedData.size()) == kSignedData;
}

qint64 FileSize(int descriptor)
{
    struct stat status = {};
    return ::fstat(descriptor, &status) == 0 ? status.st_size : -1;
}

// A zip whose central directory names an APPX or MSIX package's parts.
bool IsAppx(int descriptor, const QByteArray& head)
{
    if (!head.startsWith("PK\x03\x04"))
        return false;
    const qint64 fileSize = FileSize(descriptor);
    if (fileSize < 0)
        return false;
    // The end-of-directory record sits in the last 64 KiB and 22 bytes.
    const qint64 tailStart = std::max<qint64>(0, fileSize - (65535 + 22));
    const QByteArray tail = ReadAt(descriptor, tailStart, fileSize - tailStart);
    // The search takes the last match, as the same four bytes may also occur in earlier data.
    const qsizetype end = tail.lastIndexOf("PK\x05\x06");
    // All 22 fixed bytes must be present before the fields at 12 and 16 are read.
    if (end < 0 || end + 22 > tail.size())
        return false;
    const qint64 size = Little(tail, end + 12, 4);
    const qint64 offset = Little(tail, end + 16, 4);
    // Bounds the memory the next read allocates, since the size comes from the file itself.
    if (size > kMaxZipDirectory)
        return false;
    const QByteArray directory = ReadAt(descriptor, offset, size);
    for (const char* part :
         {"AppxSignature.p7x", "AppxManifest.xml", "AppxBundleManifest.xml", "AppxBlockMap.xml"}) {
        // Entries are not parsed: a name found anywhere in the directory's bytes counts.
        if (directory.contains(part))
            return true;
    }
    return false;
}

// The suffixes of the scripts the verifier reads, each with the comment its signature
// block is written in.
struct ScriptKind
{
    const char* suffix;
    const char* blockStart;
};
constexpr ScriptKind kScriptKinds[] = {
    {".ps1", "# SIG # Begin signature block"},     {".psm1", "# SIG # Begin signature block"},
    {".psd1", "# SIG # Begin signature block"},    {".ps1xml", "<!-- SIG # Begin signature block"},
    {".psc1", "<!-- SIG # Begin signature block"}, {".cdxml", "<!-- SIG # Begin signature block"},
    {".mof", "/* SIG # Begin signature block"},
};

} // namespace

QString ScriptSuffixOf(int descriptor, const QString& fileName)
{
    for (const ScriptKind& kind : kScriptKinds) {
        const QString suffix = QString::fromLatin1(kind.suffix);
        // A file named just ".ps1" has no base name and goes on to the content search.
        if (fileName.endsWith(suffix, Qt::CaseInsensitive) && fileName.size() > suffix.size())
            return suffix;
    }
    const qint64 size = FileSize(descriptor);
    const qint64 start = std::max<qint64>(0, size - kScriptTail);
    const QByteArray tail = size < 0 ? QByteArray() : ReadAt(descriptor, start, size - start);
    for (const ScriptKind& kind : kScriptKinds) {
        // The first kind in table order wins, so a block opened with "# SIG #" yields .ps1 even if
        // the file was a .psm1.
        if (tail.contains(kind.blockStart))
            return QString::fromLatin1(kind.suffix);
    }
    return {};
}

SignedFormat SignedFormatOf(int descriptor, const QString& fileName)
{
    const QByteArray head = ReadAt(descriptor, 0, 64);
    if (IsPe(descriptor, head))
        return SignedFormat::Pe;
    if (head.startsWith("MSCF"))
        return SignedFormat::Cab;
    if (head.startsWith(QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8)))
        return SignedFormat::Msi;
    if (IsSignedDataDer(head))
        return SignedFormat::Cat;
    if (IsAppx(descriptor, head))
        return SignedFormat::Appx;
    // Tried last, so a PE file named tool.ps1 is still reported as Pe.
    if (!ScriptSuffixOf(descriptor, fileName).isEmpty())
        return SignedFormat::Script;
    return SignedFormat::None;
}

} // namespace patchwell
