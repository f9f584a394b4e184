#pragma once

#include "catalogue/RowTable.h"
#include "model/PackageRecord.h"
#include "model/PackageTree.h"

#include <QStringList>

#include <cstdint>
#include <vector>

namespace patchwell {

// Patch records picked from tables: each row is a serial number, counting on from the
// first, followed by the texts of one row of a table (the columns after the serial).
// Rows picked from a table made once cost a few bytes each, whatever their texts.
class NumberedRows
{
public:
    explicit NumberedRows(int firstNumber = 1) : m_firstNumber(firstNumber) {}

    // The table rows are picked from from now on, and the folder rules of its packages.
    void PickFrom(const RowTable& table, PackageSource source = PackageSource::Windows)
    {
        m_tables.push_back(table);
        m_sources.push_back(source);
    }
    void Reserve(qsizetype rows) { m_rows.reserve(static_cast<std::size_t>(rows)); }
    // Adds a row with the next number and the texts of this row of the last table.
    void Pick(qsizetype tableRow) { PickAt(m_tables.size() - 1, tableRow); }
    // The same from table number `table` of Tables().
    void PickAt(std::size_t table, qsizetype tableRow)
    {
        m_rows.push_back(
            Row{static_cast<std::uint32_t>(table), static_cast<std::uint32_t>(tableRow)});
    }

    qsizetype RowCount() const { return static_cast<qsizetype>(m_rows.size()); }
    bool IsEmpty() const { return m_rows.empty(); }
    int Number(qsizetype row) const { return m_firstNumber + static_cast<int>(row); }
    const std::vector<RowTable>& Tables() const { return m_tables; }
    // Which of Tables() the row is picked from.
    std::size_t TableIndex(qsizetype row) const { return m_rows[Index(row)].table; }
    const RowTable& TableOf(qsizetype row) const { return m_tables[TableIndex(row)]; }
    qsizetype TableRow(qsizetype row) const { return m_rows[Index(row)].row; }

    // Column `column` of the row as listed, 0 being the serial.
    QString Text(qsizetype row, int column) const
    {
        return column == 0 ? QString::number(Number(row))
                           : TableOf(row).Text(TableRow(row), column - 1);
    }
    // The texts that say which package the row names and where it goes.
    PackageRow Package(qsizetype row) const
    {
        const RowTable& table = TableOf(row);
        const qsizetype at = TableRow(row);
        return {table.Text(at, kOsBit - 1), table.Text(at, kOsVersion - 1),
                table.Text(at, kKbArticle - 1), table.Text(at, kUrl - 1)};
    }
    PatchId Id(qsizetype row) const { return PatchId::Of(Package(row)); }
    PackageSource Source(qsizetype row) const { return m_sources[TableIndex(row)]; }
    // The row's package, its id and size computed once.
    PackageRecord Record(qsizetype row) const
    {
        return PackageRecord::Of(Source(row), Package(row), SizeBytes(row));
    }
    // The expected size in bytes.
    std::int64_t SizeBytes(qsizetype row) const
    {
        return LeadingSize(TableOf(row).Text(TableRow(row), kSizeBytes - 1));
    }

    // The columns of a listed row.
    enum Column {
        kSerial = 0,
        kOsBit = 1,
        kOsVersion = 2, // the application name in the third-party catalogue
        kKbArticle = 3, // the update identifier in the third-party catalogue
        kUrl = 9,
        kSizeBytes = 10,
        kColumnCount = 11
    };

    // Rows given as whole texts (the serial first, numbered on from the first row's).
    static NumberedRows FromLists(const std::vector<QStringList>& rows,
                                  PackageSource source = PackageSource::Windows)
    {
        std::vector<QStringList> texts;
        texts.reserve(rows.size());
        for (const QStringList& row : rows)
            texts.push_back(row.mid(1));
        NumberedRows numbered(rows.empty() ? 1 : rows.front().value(0).toInt());
        numbered.PickFrom(RowTable(texts, kColumnCount - 1), source);
        numbered.Reserve(static_cast<qsizetype>(rows.size()));
        for (qsizetype row = 0; row < static_cast<qsizetype>(rows.size()); ++row)
            numbered.Pick(row);
        return numbered;
    }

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
    std::vector<PackageSource> m_sources; // one a table
    std::vector<Row> m_rows;
};

} // namespace patchwell
