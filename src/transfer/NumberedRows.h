#pragma once

#include "transfer/RowTable.h"

#include <QStringList>

#include <cstdint>
#include <vector>

namespace patchwell {

// Rows of the patch list picked from tables: each row is a serial number, counting on
// from the first, followed by the texts of one row of a table. Rows picked from a table
// made once cost a few bytes each, whatever their texts.
class NumberedRows
{
public:
    explicit NumberedRows(int firstNumber = 1) : m_firstNumber(firstNumber) {}

    // The table rows are picked from from now on.
    void PickFrom(const RowTable& table) { m_tables.push_back(table); }
    void Reserve(qsizetype rows) { m_rows.reserve(static_cast<std::size_t>(rows)); }
    // Adds a row with the next number and the texts of this row of the last table.
    void Pick(qsizetype tableRow)
    {
        m_rows.push_back(Row{static_cast<std::uint32_t>(m_tables.size() - 1),
                             static_cast<std::uint32_t>(tableRow)});
    }

    qsizetype RowCount() const { return static_cast<qsizetype>(m_rows.size()); }
    bool IsEmpty() const { return m_rows.empty(); }
    int Number(qsizetype row) const { return m_firstNumber + static_cast<int>(row); }
    const std::vector<RowTable>& Tables() const { return m_tables; }
    // Which of Tables() the row is picked from.
    std::size_t TableIndex(qsizetype row) const { return m_rows[Index(row)].table; }
    const RowTable& TableOf(qsizetype row) const { return m_tables[TableIndex(row)]; }
    qsizetype TableRow(qsizetype row) const { return m_rows[Index(row)].row; }

    // The number, then the table's texts.
    QStringList RowTexts(qsizetype row) const
    {
        const RowTable& table = TableOf(row);
        QStringList texts;
        texts.reserve(table.ColumnCount() + 1);
        texts.append(QString::number(Number(row)));
        for (int column = 0; column < table.ColumnCount(); ++column)
            texts.append(table.Text(TableRow(row), column));
        return texts;
    }
    std::vector<QStringList> ToLists() const
    {
        std::vector<QStringList> rows;
        rows.reserve(m_rows.size());
        for (qsizetype row = 0; row < RowCount(); ++row)
            rows.push_back(RowTexts(row));
        return rows;
    }

private:
    struct Row
    {
        std::uint32_t table;
        std::uint32_t row;
    };

    static std::size_t Index(qsizetype row) { return static_cast<std::size_t>(row); }

    int m_firstNumber;
    std::vector<RowTable> m_tables;
    std::vector<Row> m_rows;
};

} // namespace patchwell
