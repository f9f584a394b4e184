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
// Folder entries and cabinet names end well within this; a header claiming more is
// left to the verifier.
constexpr std::int64_t kMaxHead = 1 << 20;

quint32 Little(const QByteArray& bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(at + i));
    return value;
}

// The covered ranges: the signature field, the header but for the fields that record
// the signature itself, then everything from the reserve's last word up to the signature.
struct Range
{
    std::int64_t from;
    std::int64_t to;
};

} // namespace

void AuthenticodeDigest::Reset()
{
    m_state = State::Head;
    m_head.clear();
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
    if (m_head.size() < kMaxHead) {
        const auto kept =
            std::min<std::int64_t>(static_cast<std::int64_t>(size), kMaxHead - m_head.size());
        if (m_head.size() == at)
            m_head.append(data, static_cast<qsizetype>(kept));
    }
    if (m_state == State::Head) {
        if (m_head.size() < kCabHeader)
            return;
        Decide();
        if (m_state != State::Hashing)
            return;
        // The bytes before this call were only kept; hash them now, then these.
        const QByteArray before = m_head.left(static_cast<qsizetype>(at));
        HashFrom(0, before.constData(), static_cast<std::size_t>(before.size()));
    }
    HashFrom(at, data, size);
}

void AuthenticodeDigest::Decide()
{
    m_state = State::Declined;
    if (!m_head.startsWith("MSCF") || Little(m_head, 4, 4) != 0)
        return;
    const quint16 flags = static_cast<quint16>(Little(m_head, 30, 2));
    if ((flags & kReservePresent) == 0 || (flags & kPreviousCabinet) != 0)
        return;
    if (Little(m_head, 36, 4) != 20 || Little(m_head, 40, 4) != 0x00100000)
        return;
    m_signatureAt = Little(m_head, 44, 4);
    m_signatureSize = Little(m_head, 48, 4);
    m_headEnd = Little(m_head, 16, 4);
    if (m_signatureAt <= kCabHeader || m_signatureSize == 0 || m_headEnd > kMaxHead ||
        m_headEnd >= m_signatureAt)
        return;
    m_state = State::Hashing;
}

void AuthenticodeDigest::HashFrom(std::int64_t offset, const char* data, std::size_t size)
{
    const Range ranges[] = {{0, 4}, {8, 34}, {56, m_signatureAt}};
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    for (const Range& range : ranges) {
        const std::int64_t from = std::max(range.from, offset);
        const std::int64_t to = std::min(range.to, end);
        if (from < to)
            m_hash.Add(data + (from - offset), static_cast<std::size_t>(to - from));
    }
}

QByteArray AuthenticodeDigest::HexDigest(std::int64_t fileSize) const
{
    if (m_state != State::Hashing || m_added != fileSize ||
        m_signatureAt + m_signatureSize != fileSize || m_head.size() < m_headEnd)
        return {};
    // The names of the next cabinet, then one 8-byte entry per folder, must end exactly
    // where the file entries begin.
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
    return m_hash.HexDigest();
}

} // namespace patchwell
