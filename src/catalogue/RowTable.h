#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace patchwell {

// Rows of texts, the same number of texts in every row, one row after another in blocks
// that never move. A copy of the table shares the blocks and sees the rows that were
// complete when it was made: a table made once stands behind many lists of rows, and a
// table still growing can be copied after every row it gains without a copy of its texts.
// A copy may be read on any thread while the table it was made from goes on growing.
class RowTable
{
public:
    RowTable() = default;
    explicit RowTable(int columns) : m_columns(columns > 0 ? columns : 0) {}
    // The rows with exactly `columns` texts each: missing texts empty, extra texts dropped.
    RowTable(const std::vector<QStringList>& rows, int columns);

    int ColumnCount() const { return m_columns; }
    // Complete rows only: a row being made counts once its last text is in.
    qsizetype RowCount() const
    {
        return m_columns ? static_cast<qsizetype>(m_count / static_cast<std::size_t>(m_columns))
                         : 0;
    }

    // Room for this many rows in the first block; only a table without texts takes it.
    void Reserve(qsizetype rows);
    // Adds the next text of the row being made; the row after it starts once this one
    // has ColumnCount texts.
    void Append(const QString& text)
    {
        const QString* texts[] = {&text};
        Append(texts, 1);
    }
    // Adds count texts, one after another, as many calls to Append would.
    void Append(const QString* const* texts, std::size_t count);

    // One text of a complete row; empty for a row or column the table does not have.
    const QString& Text(qsizetype row, int column) const
    {
        static const QString kNone;
        if (row < 0 || row >= RowCount() || column < 0 || column >= m_columns)
            return kNone;
        const Place place = PlaceOf(static_cast<std::size_t>(row) * m_columns + column);
        return (*m_blocks)[place.block]->texts[place.slot];
    }

private:
    // Holds room for its texts, made as they are added: pages never written cost nothing.
    struct Block
    {
        explicit Block(std::size_t capacity);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        QString* texts;
        std::size_t capacity;
        // Slots written so far, by whichever copy of the table reached them first.
        std::atomic<std::size_t> used{0};
    };
    using Blocks = std::vector<std::shared_ptr<Block>>;
    struct Place
    {
        std::size_t block;
        std::size_t slot;
    };

    // Block k holds m_firstBlock << k texts: a table of n texts has about log2(n) blocks.
    Place PlaceOf(std::size_t index) const;
    std::size_t BlockCapacity(std::size_t block) const { return m_firstBlock << block; }
    // Slots of its own for up to `wanted` texts from m_count on, all in one block: the
    // next slots of the last block when no other copy took them, else a block this table
    // alone holds. claimed: how many.
    QString* Claim(std::size_t wanted, std::size_t& claimed);

    static constexpr std::size_t kSmallestBlock = 1024;

    int m_columns = 0;
    std::size_t m_count = 0;
    std::size_t m_firstBlock = kSmallestBlock;
    // Never changed once shared: a growing table makes itself a new list of blocks.
    std::shared_ptr<const Blocks> m_blocks;
};

} // namespace patchwell
