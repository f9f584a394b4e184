#pragma once

#include "catalogue/NumberedRows.h"
#include "engine/RowMark.h"
#include "model/PatchId.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace patchwell {

// One row of the patch list as a whole: its texts, its check state and the mark of
// column 4.
struct RowRecord
{
    QStringList texts;
    bool checked = false;
    RowMark mark = RowMark::None;
};

// The rows of the patch list. Holds no widget, so a hundred thousand rows stay cheap: the
// texts stay in the tables they were added with (shared, not copied), and each row is a
// place in one of them with its check state and mark.
class PatchListModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kMarkColumn = 4;

    explicit PatchListModel(QObject* parent = nullptr);

    // Replaces every column. Rows already present are cut or padded to the new count.
    void SetColumns(const QStringList& names);
    QStringList ColumnNames() const { return m_columns; }

    // Appends the rows at the end in one insertion. Each row gets exactly one text per
    // column (missing texts empty, extra texts dropped). Returns the index of the first
    // new row, or -1 when there are no columns to hold them.
    int AppendRows(const std::vector<QStringList>& rows);
    int AppendRows(const NumberedRows& rows);
    // Empties the list in one reset: with no rows left, the view has nothing to keep.
    void RemoveAllRows();
    // Takes out the rows that list these patches, one removal for each run of adjacent
    // rows; the others keep their order, serials, checks and marks.
    void RemoveRowsOf(const std::vector<PatchId>& ids);

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // The text of a cell; empty outside the rows and columns.
    QString Text(int row, int column) const;
    QStringList RowTexts(int row) const;
    RowRecord Row(int row) const;
    // The row whose column 0 holds this serial, wherever a sort put it; -1 when none does.
    int RowOfSerial(int serial) const;
    // The identity of the patch a row lists, and its size in bytes (0 when not known), as
    // its record has them.
    PatchId Id(int row) const;
    std::int64_t SizeBytes(int row) const;
    // The whole record of the row's package: where it goes follows from it.
    PackageRecord Record(int row) const;
    // The rows that list this patch, wherever a sort put them.
    std::vector<int> RowsOf(const PatchId& id) const;
    bool IsChecked(int row) const;
    void SetChecked(int row, bool checked);
    // reason: why a failed row failed, shown after "Failed" in its tooltip and accessible
    // description.
    void SetMark(int row, RowMark mark, const QString& reason = {});
    void SetMarkIcons(const QIcon& failed, const QIcon& downloaded);

    // Reorders every row by the comparison (negative: the first row goes first). The sort
    // is stable and safe with any comparison, even one that is not a strict order.
    void SortRows(const std::function<int(const RowRecord&, const RowRecord&)>& compare);
    // The same with a comparison of the rows' current indexes.
    void SortRowIndexes(const std::function<int(int, int)>& compare);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // Where a row's texts are, and what the list adds to them.
    struct RowPlace
    {
        std::uint32_t table = 0;
        std::uint32_t row = 0;
        // Column 0 shows the number when the row was added numbered; the table's texts
        // follow it. Rows added as lists of texts keep their list: `table` then counts
        // the lists' vectors.
        int number = 0;
        enum class Source : std::uint8_t { Table, NumberedTable, List } source = Source::Table;
        // The row's package: row `record` of m_records[records], wherever its texts move.
        std::uint32_t records = 0;
        std::uint32_t record = 0;
        bool checked = false;
        RowMark mark = RowMark::None;
        // The row's PatchId once asked for; 0 before (no id is 0).
        mutable std::uint64_t id = 0;
    };

    int AppendPlaces(qsizetype count, const std::function<RowPlace(qsizetype)>& place);

    bool IsRow(int row) const { return row >= 0 && row < RowCount(); }
    const RowPlace& Place(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    QStringList m_columns;
    std::vector<RowTable> m_tables;
    std::vector<std::vector<QStringList>> m_lists;
    std::vector<NumberedRows> m_records;
    // Why failed rows failed, by the serial in column 0.
    QHash<QString, QString> m_reasons;
    std::vector<RowPlace> m_rows;
    // The rows of each id, for the rows before m_indexedRows: made when a mark is first
    // looked up, so that a list nobody marks never computes an id.
    mutable std::unordered_map<PatchId, std::vector<int>> m_rowsById;
    mutable std::size_t m_indexedRows = 0;
    QIcon m_failedIcon;
    QIcon m_downloadedIcon;
};

} // namespace patchwell
