#include "platform/AuthenticodeDigest.h"

#include <algorithm>

namespace patchwell {
namespace {

// The header of a signed cabinet: 36 bytes, the reserve sizes, and its 20-byte reserve
// that says where the signature lies.
constexpr std::int64_t kCabHeader = 60;
constexpr quint16 kPreviousCabinet = 0x0001;
constexpr quint16 kNextCabinet = 0x0002;
constexpr quint16 kReservePresent = 0x0004;
// A PE image: the DOS header's pointer to the PE header, and the PE headers up to and
// including the certificate table's directory entry of a PE32+ image.
constexpr std::int64_t kDosHeader = 64;
constexpr std::int64_t kPeHeaders = 176;

quint32 Little(const QByteArray& bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(at + i));
    return value;
}

} // namespace

void AuthenticodeDigest::Reset()
{
    m_state = State::Head;
    m_cab = false;
    m_head.clear();
    m_keep = kMaxHead;
    m_added = 0;
    m_signatureAt = m_signatureSize = m_headEnd = 0;
    m_hash.Reset();
}

void AuthenticodeDigest::Add(const char* data, std::size_t size)
{
    const std::int64_t at = m_added;
    m_added += static_cast<std::int64_t>(size);
    if (m_state == State::Declined)
        return;
    if (m_head.size() < m_keep && m_head.size() == at) {
        const auto kept =
            std::min<std::int64_t>(static_cast<std::int64_t>(size), m_keep - m_head.size());
        m_head.append(data, static_cast<qsizetype>(kept));
    }
    if (m_state == State::Head) {
        if (!Decide())
            return;
        if (m_state != State::Hashing) {
            m_head = QByteArray();
            return;
        }
        // The bytes before this call were only kept; hash them now, then these.
        HashFrom(0, m_head.constData(), static_cast<std::size_t>(at));
        // Of the rest, only what HexDigest reads: a CAB's folder entries.
        m_keep = m_cab ? m_headEnd : 0;
        if (m_head.size() > m_keep)
            m_head.truncate(static_cast<qsizetype>(m_keep));
    }
    HashFrom(at, data, size);
}

bool AuthenticodeDigest::Decide()
{
    if (m_head.size() < 4)
        return false;
    if (m_head.startsWith("MSCF"))
        return DecideCab();
    if (m_head.startsWith("MZ"))
        return DecidePe();
    m_state = State::Declined;
    return true;
}

bool AuthenticodeDigest::DecideCab()
{
    if (m_head.size() < kCabHeader)
        return false;
    m_state = State::Declined;
    if (Little(m_head, 4, 4) != 0)
        return true;
    const quint16 flags = static_cast<quint16>(Little(m_head, 30, 2));
    if ((flags & kReservePresent) == 0 || (flags & kPreviousCabinet) != 0)
        return true;
    if (Little(m_head, 36, 4) != 20 || Little(m_head, 40, 4) != 0x00100000)
        return true;
    m_signatureAt = Little(m_head, 44, 4);
    m_signatureSize = Little(m_head, 48, 4);
    m_headEnd = Little(m_head, 16, 4);
    if (m_signatureAt <= kCabHeader || m_signatureSize == 0 || m_headEnd > kMaxHead ||
        m_headEnd >= m_signatureAt)
        return true;
    // The signature field, the header but for the fields that say where the signature
    // is, then everything from the reserve's last word up to the signature.
    m_ranges[0] = {0, 4};
    m_ranges[1] = {8, 34};
    m_ranges[2] = {56, m_signatureAt};
    m_cab = true;
    m_state = State::Hashing;
    return true;
}

bool AuthenticodeDigest::DecidePe()
{
    if (m_head.size() < kDosHeader)
        return false;
    const std::int64_t pe = Little(m_head, 60, 4);
    if (pe < 44 || pe + kPeHeaders > kMaxHead) {
        m_state = State::Declined;
        return true;
    }
    if (m_head.size() < pe + kPeHeaders)
        return false;
    m_state = State::Declined;
    if (m_head.mid(static_cast<qsizetype>(pe), 4) != QByteArray("PE\0\0", 4))
        return true;
    const quint32 magic = Little(m_head, static_cast<qsizetype>(pe + 24), 2);
    if (magic != 0x10b && magic != 0x20b)
        return true;
    const std::int64_t wide = magic == 0x20b ? 16 : 0;
    if (Little(m_head, static_cast<qsizetype>(pe + 116 + wide), 4) < 5)
        return true;
    const std::int64_t directory = pe + 152 + wide; // the certificate table's entry
    m_signatureAt = Little(m_head, static_cast<qsizetype>(directory), 4);
    m_signatureSize = Little(m_head, static_cast<qsizetype>(directory + 4), 4);
    if (m_signatureAt < directory + 8 || m_signatureSize == 0)
        return true;
    // All but the checksum, the certificate table's entry and the table itself.
    m_ranges[0] = {0, pe + 88};
    m_ranges[1] = {pe + 92, directory};
    m_ranges[2] = {directory + 8, m_signatureAt};
    m_state = State::Hashing;
    return true;
}

void AuthenticodeDigest::HashFrom(std::int64_t offset, const char* data, std::size_t size)
{
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    for (const Range& range : m_ranges) {
        const std::int64_t from = std::max(range.from, offset);
        const std::int64_t to = std::min(range.to, end);
        if (from < to)
            m_hash.Add(data + (from - offset), static_cast<std::size_t>(to - from));
    }
}

QByteArray AuthenticodeDigest::HexDigest(std::int64_t fileSize) const
{
    if (m_state != State::Hashing || m_added != fileSize ||
        m_signatureAt + m_signatureSize != fileSize)
        return {};
    if (m_cab) {
        // The names of the next cabinet, then one 8-byte entry per folder, must end
        // exactly where the file entries begin.
        if (m_head.size() < m_headEnd)
            return {};
        const quint16 flags = static_cast<quint16>(Little(m_head, 30, 2));
        qsizetype at = kCabHeader;
        for (int name = 0; name < ((flags & kNextCabinet) ? 2 : 0); ++name) {
            const qsizetype nul = m_head.indexOf('\0', at);
            if (nul < 0 || nul >= m_headEnd)
                return {};
            at = nul + 1;
        }
        const std::int64_t folders = Little(m_head, 26, 2);
        if (at + folders * 8 != m_headEnd)
            return {};
    }
    return m_hash.HexDigest();
}

} // namespace patchwell
