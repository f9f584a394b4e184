#include "catalogue/RowTable.h"

#include "platform/LargeBlock.h"

#include <algorithm>
#include <bit>
#include <new>

namespace patchwell {

RowTable::Block::Block(std::size_t textCount)
    : texts(static_cast<QString*>(AllocateLargeBlock(textCount * sizeof(QString)))),
      capacity(textCount)
{}

RowTable::Block::~Block()
{
    const std::size_t written = used.load(std::memory_order_acquire);
    for (std::size_t slot = 0; slot < written; ++slot)
        texts[slot].~QString();
    FreeLargeBlock(texts, capacity * sizeof(QString));
}

RowTable::RowTable(const std::vector<QStringList>& rows, int columns) : RowTable(columns)
{
    Reserve(static_cast<qsizetype>(rows.size()));
    for (const QStringList& texts : rows) {
        for (int column = 0; column < m_columns; ++column)
            Append(column < texts.size() ? texts[column] : QString());
    }
}

void RowTable::Reserve(qsizetype rows)
{
    if (m_count == 0 && !m_blocks && rows > 0)
        m_firstBlock = std::max(kSmallestBlock, static_cast<std::size_t>(rows) *
                                                    static_cast<std::size_t>(m_columns));
}

RowTable::Place RowTable::PlaceOf(std::size_t index) const
{
    // Blocks 0..k-1 hold m_firstBlock * (2^k - 1) texts.
    const std::size_t block = std::bit_width(index / m_firstBlock + 1) - 1;
    return {block, index - m_firstBlock * ((std::size_t(1) << block) - 1)};
}

QString* RowTable::Claim(std::size_t wanted, std::size_t& claimed)
{
    const Place place = PlaceOf(m_count);
    claimed = std::min(wanted, BlockCapacity(place.block) - place.slot);
    if (m_blocks && place.block < m_blocks->size()) {
        Block& block = *(*m_blocks)[place.block];
        std::size_t expected = place.slot;
        if (block.used.compare_exchange_strong(expected, place.slot + claimed,
                                               std::memory_order_acq_rel))
            return block.texts + place.slot;
    }
    // A new last block, or this table's own copy of the part of the last one it sees:
    // another copy has written past this table's end there.
    auto blocks = std::make_shared<Blocks>();
    blocks->reserve(place.block + 1);
    if (m_blocks)
        blocks->assign(m_blocks->begin(), m_blocks->begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  place.block, m_blocks->size())));
    auto own = std::make_shared<Block>(BlockCapacity(place.block));
    if (place.slot > 0) {
        const Block& shared = *(*m_blocks)[place.block];
        for (std::size_t slot = 0; slot < place.slot; ++slot)
            new (own->texts + slot) QString(shared.texts[slot]);
    }
    own->used.store(place.slot + claimed, std::memory_order_release);
    blocks->push_back(own);
    m_blocks = std::move(blocks);
    return own->texts + place.slot;
}

void RowTable::Append(const QString* const* texts, std::size_t count)
{
    while (count > 0) {
        std::size_t claimed = 0;
        QString* room = Claim(count, claimed);
        for (std::size_t i = 0; i < claimed; ++i)
            new (room + i) QString(*texts[i]);
        m_count += claimed;
        texts += claimed;
        count -= claimed;
    }
}

} // namespace patchwell
