#include "catalogue/RowTable.h"

#include "platform/LargeBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace patchwell {
namespace {

bool FitsLatin1(QStringView text)
{
    return QtPrivate::isLatin1(text);
}

// The bytes of a text's length before its characters.
std::size_t LengthBytes(std::size_t length)
{
    std::size_t bytes = 1;
    for (; length >= 0x80; length >>= 7)
        ++bytes;
    return bytes;
}

} // namespace

template <typename T>
RowTable::Chunks<T>::Chunk::Chunk(std::size_t count)
    : items(static_cast<T*>(AllocateLargeBlock(count * sizeof(T)))), capacity(count)
{}

template <typename T> RowTable::Chunks<T>::Chunk::~Chunk()
{
    // What the chunk holds needs no destruction.
    FreeLargeBlock(items, capacity * sizeof(T));
}

template <typename T> std::size_t RowTable::Chunks<T>::NextChunkStart(std::size_t index) const
{
    const Place place = PlaceOf(index);
    return index - place.slot + Capacity(place.chunk);
}

template <typename T>
T* RowTable::Chunks<T>::Claim(std::size_t end, std::size_t at, std::size_t wanted,
                              std::size_t& claimed)
{
    const Place place = PlaceOf(at);
    const Place last = PlaceOf(end);
    claimed = std::min(wanted, Capacity(place.chunk) - place.slot);
    // The slots this copy wrote in the chunk; those between them and `at` are left out.
    const std::size_t mine = last.chunk == place.chunk ? last.slot : 0;
    const bool listed = m_chunks && place.chunk < m_chunks->size() && (*m_chunks)[place.chunk];
    if (listed) {
        Chunk& chunk = *(*m_chunks)[place.chunk];
        std::size_t expected = mine;
        if (chunk.used.compare_exchange_strong(expected, place.slot + claimed,
                                               std::memory_order_acq_rel))
            return chunk.items + place.slot;
    }
    // A new chunk, or this copy's own copy of the part of one it sees: another copy has
    // written past this copy's end there.
    auto chunks = std::make_shared<List>();
    chunks->reserve(place.chunk + 1);
    if (m_chunks)
        chunks->assign(m_chunks->begin(), m_chunks->begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  place.chunk, m_chunks->size())));
    chunks->resize(place.chunk); // chunks skipped over stay unmade
    auto own = std::make_shared<Chunk>(Capacity(place.chunk));
    if (listed && mine > 0)
        std::memcpy(static_cast<void*>(own->items), (*m_chunks)[place.chunk]->items,
                    mine * sizeof(T));
    own->used.store(place.slot + claimed, std::memory_order_release);
    chunks->push_back(own);
    m_chunks = std::move(chunks);
    return own->items + place.slot;
}

template class RowTable::Chunks<RowTable::Cell>;
template class RowTable::Chunks<char>;

RowTable::RowTable(const std::vector<QStringList>& rows, int columns) : RowTable(columns)
{
    Reserve(static_cast<qsizetype>(rows.size()));
    for (const QStringList& texts : rows) {
        for (int column = 0; column < m_columns; ++column)
            Append(column < texts.size() ? QStringView(texts[column]) : QStringView());
    }
}

void RowTable::Reserve(qsizetype rows)
{
    if (m_count != 0 || !m_cells.Empty() || rows <= 0)
        return;
    const auto count = static_cast<std::size_t>(rows);
    m_cells.SetFirst(std::max(kSmallestBlock, count * static_cast<std::size_t>(m_columns)));
    // A guess at the characters: pages of it never written cost nothing.
    if (m_text.Empty())
        m_text.SetFirst(std::max(kFirstTextChunk, count * 16));
}

RowTable::Stored RowTable::Read(const Cell& cell) const
{
    if (cell.place == 0)
        return {};
    const std::size_t at = cell.place & ~kWide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&m_text.At(at));
    std::size_t length = 0;
    std::size_t used = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = bytes[used++];
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            break;
    }
    const bool wide = cell.place & kWide;
    if (wide)
        used += (at + used) % 2;
    return {reinterpret_cast<const char*>(bytes + used), static_cast<qsizetype>(length), wide};
}

QAnyStringView RowTable::ViewOf(const Cell& cell) const
{
    const Stored text = Read(cell);
    if (text.length == 0)
        return {};
    if (text.wide)
        return QStringView(reinterpret_cast<const char16_t*>(text.data), text.length);
    return QLatin1StringView(text.data, text.length);
}

void RowTable::AppendText(QString& out, qsizetype row, int column) const
{
    if (row < 0 || row >= RowCount() || column < 0 || column >= m_columns)
        return;
    const Stored text = Read(CellAt(static_cast<std::size_t>(row) * m_columns + column));
    if (text.length == 0)
        return;
    if (text.wide)
        out += QStringView(reinterpret_cast<const char16_t*>(text.data), text.length);
    else
        out += QLatin1StringView(text.data, text.length);
}

bool RowTable::Holds(const Cell& cell, QStringView text) const
{
    const Stored stored = Read(cell);
    if (stored.length != text.size())
        return false;
    if (stored.wide)
        return std::memcmp(stored.data, text.utf16(), 2 * static_cast<std::size_t>(text.size())) ==
               0;
    return QLatin1StringView(stored.data, stored.length) == text;
}

RowTable::Cell RowTable::Store(QStringView text)
{
    if (text.isEmpty())
        return {};
    // Rows next to each other share most of their texts: the variants of one patch, one
    // bit, one version.
    const auto columns = static_cast<std::size_t>(m_columns);
    for (std::size_t back = 1; back <= kRecentRows && m_count >= back * columns; ++back) {
        const Cell& recent = CellAt(m_count - back * columns);
        if (Holds(recent, text))
            return recent;
    }
    const bool wide = !FitsLatin1(text);
    const auto length = static_cast<std::size_t>(text.size());
    const std::size_t lengthBytes = LengthBytes(length);
    const auto bytesAt = [&](std::size_t at) {
        return lengthBytes + (wide ? (at + lengthBytes) % 2 + 2 * length : length);
    };
    std::size_t at = m_textEnd;
    // A text lies within one chunk.
    while (m_text.RoomAt(at) < bytesAt(at))
        at = m_text.NextChunkStart(at);
    const std::size_t bytes = bytesAt(at);
    if (at + bytes > kWide)
        throw std::bad_alloc();
    std::size_t claimed = 0;
    auto* room = reinterpret_cast<unsigned char*>(m_text.Claim(m_textEnd, at, bytes, claimed));
    std::size_t used = 0;
    for (std::size_t rest = length;; rest >>= 7) {
        const auto low = static_cast<unsigned char>(rest & 0x7f);
        if (rest < 0x80) {
            room[used++] = low;
            break;
        }
        room[used++] = low | 0x80;
    }
    if (wide) {
        used += (at + used) % 2;
        std::memcpy(room + used, text.utf16(), 2 * length);
    } else {
        const char16_t* units = text.utf16();
        for (std::size_t i = 0; i < length; ++i)
            room[used + i] = static_cast<unsigned char>(units[i]);
    }
    m_textEnd = at + bytes;
    return {static_cast<std::uint32_t>(at) | (wide ? kWide : 0u)};
}

template <typename TextAt> void RowTable::AppendTexts(std::size_t count, TextAt textAt)
{
    std::size_t done = 0;
    while (done < count) {
        std::size_t claimed = 0;
        Cell* room = m_cells.Claim(m_count, m_count, count - done, claimed);
        for (std::size_t i = 0; i < claimed; ++i) {
            // A text that cannot be stored leaves the slots after it unused.
            new (room + i) Cell(Store(textAt(done + i)));
            ++m_count;
        }
        done += claimed;
    }
}

void RowTable::Append(QStringView text)
{
    AppendTexts(1, [text](std::size_t) { return text; });
}

void RowTable::Append(const QString* const* texts, std::size_t count)
{
    AppendTexts(count, [texts](std::size_t i) { return QStringView(*texts[i]); });
}

} // namespace patchwell
