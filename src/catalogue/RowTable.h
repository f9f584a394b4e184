#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <bit>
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
// The texts themselves are kept one after another in blocks of characters (one byte a
// character when they all fit in Latin-1), a text that a recent row holds in the same
// column only once: a row costs its characters and four bytes a text, with no string of
// its own, and a table goes without destroying any.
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
    // has ColumnCount texts. Throws std::bad_alloc when the table's characters would pass
    // 2 GiB.
    void Append(QStringView text);
    // Adds count texts, one after another, as many calls to Append would.
    void Append(const QString* const* texts, std::size_t count);

    // One text of a complete row; empty for a row or column the table does not have.
    QString Text(qsizetype row, int column) const { return View(row, column).toString(); }
    // The same without a copy: valid while this table or a copy of it is kept.
    QAnyStringView View(qsizetype row, int column) const
    {
        if (row < 0 || row >= RowCount() || column < 0 || column >= m_columns)
            return {};
        return ViewOf(CellAt(static_cast<std::size_t>(row) * m_columns + column));
    }

    // Appends the text to out, without a copy of its own.
    void AppendText(QString& out, qsizetype row, int column) const;

private:
    // Where a text lies among the characters, which start with its length (seven bits a
    // byte, the last byte's high bit clear); 0 for an empty text. kWide: two bytes a
    // character, from the first even place after the length.
    struct Cell
    {
        std::uint32_t place = 0;
    };
    static constexpr std::uint32_t kWide = 0x80000000u;

    // Elements one after another in chunks that double in size and never move; a copy
    // shares them. Chunk k holds first << k elements.
    template <typename T> class Chunks
    {
    public:
        explicit Chunks(std::size_t first) { SetFirst(first); }
        // Rounded up to a power of two: finding a place then takes no division.
        void SetFirst(std::size_t first)
        {
            m_shift = std::bit_width(std::bit_ceil(std::max<std::size_t>(first, 2))) - 1;
        }
        bool Empty() const { return !m_chunks; }

        T& At(std::size_t index) const
        {
            const Place place = PlaceOf(index);
            return (*m_chunks)[place.chunk]->items[place.slot];
        }
        // The start of the chunk after the one that holds index.
        std::size_t NextChunkStart(std::size_t index) const;
        // Room of its own for up to `wanted` elements from index `at` on (at or past
        // `end`, this copy's end), all in one chunk: the chunk's next slots when no other
        // copy took them, else a chunk this copy alone holds, with the slots before end
        // copied. claimed: how many.
        T* Claim(std::size_t end, std::size_t at, std::size_t wanted, std::size_t& claimed);
        std::size_t RoomAt(std::size_t index) const
        {
            const Place place = PlaceOf(index);
            return Capacity(place.chunk) - place.slot;
        }

    private:
        // Holds room for its elements; pages never written cost nothing.
        struct Chunk
        {
            explicit Chunk(std::size_t count);
            ~Chunk();
            Chunk(const Chunk&) = delete;
            Chunk& operator=(const Chunk&) = delete;

            T* items;
            std::size_t capacity;
            // Slots written so far, by whichever copy reached them first.
            std::atomic<std::size_t> used{0};
        };
        using List = std::vector<std::shared_ptr<Chunk>>;
        struct Place
        {
            std::size_t chunk;
            std::size_t slot;
        };

        Place PlaceOf(std::size_t index) const
        {
            // Chunks 0..k-1 hold first * (2^k - 1) elements.
            const std::size_t chunk = std::bit_width((index >> m_shift) + 1) - 1;
            return {chunk, index - (((std::size_t(1) << chunk) - 1) << m_shift)};
        }
        std::size_t Capacity(std::size_t chunk) const
        {
            return std::size_t(1) << (m_shift + chunk);
        }

        std::size_t m_shift = 0; // the first chunk holds 1 << m_shift elements
        // Never changed once shared: a growing copy makes itself a new list.
        std::shared_ptr<const List> m_chunks;
    };

    // A text as the characters hold it.
    struct Stored
    {
        const char* data = nullptr;
        qsizetype length = 0;
        bool wide = false;
    };

    const Cell& CellAt(std::size_t index) const { return m_cells.At(index); }
    Stored Read(const Cell& cell) const;
    QAnyStringView ViewOf(const Cell& cell) const;
    // The cell of text as the column's cell of a recent row has it, or written anew.
    Cell Store(QStringView text);
    bool Holds(const Cell& cell, QStringView text) const;
    template <typename TextAt> void AppendTexts(std::size_t count, TextAt textAt);

    static constexpr std::size_t kSmallestBlock = 1024;
    static constexpr std::size_t kFirstTextChunk = 16 * 1024;
    // Rows before the one being made whose texts a new text is compared with.
    static constexpr std::size_t kRecentRows = 3;

    int m_columns = 0;
    std::size_t m_count = 0; // cells
    // Bytes of characters this table has written or skipped; place 0 stays unused, so
    // that it can stand for the empty text.
    std::size_t m_textEnd = 1;
    Chunks<Cell> m_cells{kSmallestBlock};
    Chunks<char> m_text{kFirstTextChunk};
};

} // namespace patchwell
