#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace patchwell {

// Rows of texts, the same number of texts in every row, one row after another in one
// buffer. A copy of the table shares the buffer, so a table made once can stand behind
// many lists of rows without a copy per row.
class RowTable
{
public:
    RowTable() = default;
    explicit RowTable(int columns) : m_columns(columns > 0 ? columns : 0) {}
    // The rows with exactly `columns` texts each: missing texts empty, extra texts dropped.
    RowTable(const std::vector<QStringList>& rows, int columns) : RowTable(columns)
    {
        Reserve(static_cast<qsizetype>(rows.size()));
        for (const QStringList& texts : rows) {
            for (int column = 0; column < m_columns; ++column)
                Append(column < texts.size() ? texts[column] : QString());
        }
    }

    int ColumnCount() const { return m_columns; }
    // Complete rows only: a row being made counts once its last text is in.
    qsizetype RowCount() const
    {
        return m_columns && m_texts ? static_cast<qsizetype>(m_texts->size()) / m_columns : 0;
    }

    void Reserve(qsizetype rows) { Writable().reserve(static_cast<std::size_t>(rows * m_columns)); }
    // Adds the next text of the row being made; the row after it starts once this one
    // has ColumnCount texts.
    void Append(const QString& text) { Writable().push_back(text); }

    // One text of a complete row; empty for a row or column the table does not have.
    const QString& Text(qsizetype row, int column) const
    {
        static const QString kNone;
        if (row < 0 || row >= RowCount() || column < 0 || column >= m_columns)
            return kNone;
        return (*m_texts)[static_cast<std::size_t>(row * m_columns + column)];
    }

private:
    // The texts, first made this table's own if another table shares them.
    std::vector<QString>& Writable()
    {
        if (!m_texts)
            m_texts = std::make_shared<std::vector<QString>>();
        else if (m_texts.use_count() != 1)
            m_texts = std::make_shared<std::vector<QString>>(*m_texts);
        return *m_texts;
    }

    int m_columns = 0;
    std::shared_ptr<std::vector<QString>> m_texts;
};

} // namespace patchwell
