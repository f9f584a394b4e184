/*
 * Keeps the patch list for its views as an ordered vector of small places, each pointing into
 * shared tables or lists for its texts and into a batch of records for its package. Appending
 * stores the batch first and then adds places; sorting and removing touch places alone, so the
 * indexes in the other places stay good. Text turns a place into what a cell holds, and data and
 * SortRows read through it. Failure reasons are kept by serial, and the id index is filled on
 * demand and dropped whenever rows move.
 */
#include "ui/PatchListModel.h"

#include "catalogue/NumberedRows.h"
#include "platform/HttpClient.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace patchwell {

PatchListModel::PatchListModel(QObject* parent) : QAbstractTableModel(parent) {}

void PatchListModel::SetColumns(const QStringList& names)
{
    beginResetModel();
    const int columns = static_cast<int>(names.size());
    // With an equal count only the headings change and the rows stay where they are. Otherwise
    // m_columns is replaced only after the copy, because Text checks columns against the old
    // names: going from 5 to 7 columns, columns 5 and 6 come back empty and pad the row.
    if (!m_rows.empty() && columns != m_columns.size()) {
        // The rows move to one table with the new count of texts, so that texts cut off
        // now stay cut off whatever the count becomes later.
        RowTable fitted(columns);
        fitted.Reserve(RowCount());
        for (int row = 0; row < RowCount(); ++row) {
            for (int column = 0; column < columns; ++column)
                fitted.Append(Text(row, column));
        }
        m_tables.assign(1, std::move(fitted));
        m_lists.clear();
        // Each row keeps its record: only where its texts are changes.
        for (std::size_t row = 0; row < m_rows.size(); ++row) {
            RowPlace& place = m_rows[row];
            place.table = 0;
            place.row = static_cast<std::uint32_t>(row);
            // The serial was copied into the table as text, so a numbered row becomes a plain one;
            // left as NumberedTable, its texts would be read one column off.
            place.number = 0;
            place.source = RowPlace::Source::Table;
        }
    }
    m_columns = names;
    endResetModel();
}

int PatchListModel::AppendRows(const std::vector<QStringList>& rows)
{
    if (m_columns.isEmpty())
        return -1;
    // The lists are shared, not taken apart: a copy of a list is one count up.
    const auto lists = static_cast<std::uint32_t>(m_lists.size());
    const auto records = static_cast<std::uint32_t>(m_records.size());
    if (!rows.empty()) {
        m_lists.push_back(rows);
        // Rows given as texts are their own records.
        m_records.push_back(NumberedRows::FromLists(rows));
    }
    return AppendPlaces(static_cast<qsizetype>(rows.size()), [&](qsizetype row) {
        return RowPlace{lists,   static_cast<std::uint32_t>(row), 0, RowPlace::Source::List,
                        records, static_cast<std::uint32_t>(row)};
    });
}

int PatchListModel::AppendRows(const NumberedRows& rows)
{
    if (m_columns.isEmpty())
        return -1;
    // Taken before the insertion, this turns the batch's own table indexes into the model's: with
    // 3 tables already held, a row in the batch's table 1 gets table 4.
    const std::size_t firstTable = m_tables.size();
    const auto records = static_cast<std::uint32_t>(m_records.size());
    if (!rows.IsEmpty()) {
        m_tables.insert(m_tables.end(), rows.Tables().begin(), rows.Tables().end());
        m_records.push_back(rows);
    }
    return AppendPlaces(rows.RowCount(), [&](qsizetype row) {
        return RowPlace{static_cast<std::uint32_t>(firstTable + rows.TableIndex(row)),
                        static_cast<std::uint32_t>(rows.TableRow(row)),
                        rows.Number(row),
                        RowPlace::Source::NumberedTable,
                        records,
                        static_cast<std::uint32_t>(row)};
    });
}

int PatchListModel::AppendPlaces(qsizetype count, const std::function<RowPlace(qsizetype)>& place)
{
    // The new rows' texts and records are already stored by now, as a view may read the rows as
    // soon as endInsertRows tells it of them. The id index needs no change, since RowsOf goes on
    // from m_indexedRows.
    const int first = RowCount();
    if (count == 0)
        return first;
    // Rows already shown keep their place, check mark and scroll position: an insertion,
    // never a reset.
    beginInsertRows({}, first, first + static_cast<int>(count) - 1);
    const std::size_t needed = m_rows.size() + static_cast<std::size_t>(count);
    // Reserving just what is needed would move all places again at each small batch; doubling
    // spreads that cost: a full vector of 100 that gets 10 more reserves 200, not 110.
    if (needed > m_rows.capacity())
        m_rows.reserve(std::max(needed, 2 * m_rows.capacity()));
    for (qsizetype row = 0; row < count; ++row)
        m_rows.push_back(place(row));
    endInsertRows();
    return first;
}

void PatchListModel::RemoveAllRows()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    // The places keep their memory for the next rows: a list emptied is mostly filled
    // again at once.
    m_rows.clear();
    m_tables.clear();
    m_lists.clear();
    m_records.clear();
    m_reasons.clear();
    m_rowsById.clear();
    // Has to fall back to 0 together with the map, or RowsOf would take the next rows for indexed
    // and miss them.
    m_indexedRows = 0;
    endResetModel();
}

void PatchListModel::RemoveRowsOf(const std::vector<PatchId>& ids)
{
    const std::unordered_set<PatchId> removed(ids.begin(), ids.end());
    // From the end, so that the rows still to look at keep their indexes.
    for (int last = RowCount() - 1; last >= 0; --last) {
        if (!removed.contains(Id(last)))
            continue;
        // Grows the run upwards in the list to its first row: with ids A B B C and B to go, last
        // stops at 2, first reaches 1, and rows 1 to 2 leave in one removal; the loop then goes on
        // at row 0.
        int first = last;
        while (first > 0 && removed.contains(Id(first - 1)))
            --first;
        beginRemoveRows({}, first, last);
        // Reasons go while the rows are still there, since Text needs the row to find its serial.
        for (int row = first; row <= last; ++row)
            m_reasons.remove(Text(row, 0));
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        // Rows moved up: the index is made again from the ids the places keep.
        m_rowsById.clear();
        m_indexedRows = 0;
        endRemoveRows();
        last = first;
    }
}

PatchId PatchListModel::Id(int row) const
{
    if (!IsRow(row))
        return {};
    const RowPlace& place = Place(row);
    // Worked out once and kept in the place, so the id travels with the row through sorts and
    // column changes. A const call may therefore write, here and in RowsOf.
    if (place.id == 0)
        place.id = m_records[place.records].Id(place.record).Value();
    return PatchId(place.id);
}

std::int64_t PatchListModel::SizeBytes(int row) const
{
    if (!IsRow(row))
        return 0;
    const RowPlace& place = Place(row);
    return m_records[place.records].SizeBytes(place.record);
}

PackageRecord PatchListModel::Record(int row) const
{
    if (!IsRow(row))
        return {};
    const RowPlace& place = Place(row);
    return m_records[place.records].Record(place.record);
}

std::vector<int> PatchListModel::RowsOf(const PatchId& id) const
{
    // Takes in just the rows added since the last call, from the top down, so each id's rows are
    // in ascending order. The result is a copy, but its row numbers hold only until rows next
    // move.
    for (; m_indexedRows < m_rows.size(); ++m_indexedRows) {
        const int row = static_cast<int>(m_indexedRows);
        m_rowsById[Id(row)].push_back(row);
    }
    const auto found = m_rowsById.find(id);
    return found == m_rowsById.end() ? std::vector<int>() : found->second;
}

int PatchListModel::RowOfSerial(int serial) const
{
    const QString text = QString::number(serial);
    for (int row = 0; row < RowCount(); ++row) {
        // Numbered rows hold their serial as a number: no text is made to compare it.
        const RowPlace& place = Place(row);
        if (place.source == RowPlace::Source::NumberedTable ? place.number == serial
                                                            : Text(row, 0) == text)
            return row;
    }
    return -1;
}

QString PatchListModel::Text(int row, int column) const
{
    if (!IsRow(row) || column < 0 || column >= m_columns.size())
        return {};
    const RowPlace& place = Place(row);
    switch (place.source) {
    case RowPlace::Source::Table:
        return m_tables[place.table].Text(place.row, column);
    case RowPlace::Source::NumberedTable:
        // The table of a numbered row lacks the serial, so its texts sit one column lower: column
        // 4 here is column 3 there.
        if (column == 0)
            return QString::number(place.number);
        return m_tables[place.table].Text(place.row, column - 1);
    case RowPlace::Source::List:
        return m_lists[place.table][place.row].value(column);
    }
    return {};
}

QStringList PatchListModel::RowTexts(int row) const
{
    if (!IsRow(row))
        return {};
    QStringList texts;
    texts.reserve(m_columns.size());
    for (int column = 0; column < m_columns.size(); ++column)
        texts.append(Text(row, column));
    return texts;
}

RowRecord PatchListModel::Row(int row) const
{
    if (!IsRow(row))
        return {};
    return RowRecord{RowTexts(row), Place(row).checked, Place(row).mark};
}

bool PatchListModel::IsChecked(int row) const
{
    return IsRow(row) && m_rows[static_cast<size_t>(row)].checked;
}

void PatchListModel::SetChecked(int row, bool checked)
{
    if (!IsRow(row) || m_rows[static_cast<size_t>(row)].checked == checked)
        return;
    m_rows[static_cast<size_t>(row)].checked = checked;
    const QModelIndex cell = index(row, 0);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void PatchListModel::SetMark(int row, RowMark mark, const QString& reason)
{
    if (!IsRow(row))
        return;
    // Reasons hang on the serial, not the row index, so a sort leaves them with the right row;
    // this relies on serials being distinct.
    const QString serial = Text(row, 0);
    const QString kept = m_reasons.value(serial);
    // The reason counts as well as the mark: a row failing again for another reason still has to
    // update its tooltip.
    if (m_rows[static_cast<size_t>(row)].mark == mark && kept == reason)
        return;
    m_rows[static_cast<size_t>(row)].mark = mark;
    if (reason.isEmpty())
        m_reasons.remove(serial);
    else
        m_reasons.insert(serial, reason);
    if (kMarkColumn < columnCount()) {
        const QModelIndex cell = index(row, kMarkColumn);
        emit dataChanged(cell, cell,
                         {Qt::DecorationRole, Qt::AccessibleDescriptionRole, Qt::ToolTipRole});
    }
}

void PatchListModel::SetMarkIcons(const QIcon& failed, const QIcon& downloaded)
{
    m_failedIcon = failed;
    m_downloadedIcon = downloaded;
}

void PatchListModel::SortRows(const std::function<int(const RowRecord&, const RowRecord&)>& compare)
{
    // The texts are gathered once per row, not at each comparison, where they would be built many
    // times over. The copies keep the old row order, which is what SortRowIndexes passes in.
    std::vector<RowRecord> records;
    records.reserve(m_rows.size());
    for (int row = 0; row < RowCount(); ++row)
        records.push_back(Row(row));
    SortRowIndexes([&](int left, int right) {
        return compare(records[static_cast<size_t>(left)], records[static_cast<size_t>(right)]);
    });
}

void PatchListModel::SortRowIndexes(const std::function<int(int, int)>& compare)
{
    if (m_rows.empty())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    // Only indexes are sorted, and m_rows stays untouched until the sort ends, so compare may read
    // the model by the row numbers it is given.
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable merge sorting never reads outside the range, whatever the comparison says;
    // rows that compare equal keep their order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int left, int right) { return compare(left, right) < 0; });

    std::vector<RowPlace> sorted;
    sorted.reserve(m_rows.size());
    // The inverse of order, needed to move the views' indexes: order {2, 0, 1} puts old row 2
    // first and gives newRowOf {1, 2, 0}.
    std::vector<int> newRowOf(m_rows.size());
    for (size_t position = 0; position < order.size(); ++position) {
        sorted.push_back(std::move(m_rows[static_cast<size_t>(order[position])]));
        newRowOf[static_cast<size_t>(order[position])] = static_cast<int>(position);
    }
    m_rows = std::move(sorted);
    // Rows moved: the index is made again from the ids the places keep.
    m_rowsById.clear();
    m_indexedRows = 0;

    // Read after layoutAboutToBeChanged, as views may save their selection as persistent indexes
    // on that signal. Remapping them keeps selection and current cell on the same patches.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after.append(index(newRowOf[static_cast<size_t>(old.row())], old.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int PatchListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RowCount();
}

int PatchListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant PatchListModel::data(const QModelIndex& index, int role) const
{
    // Place does no range check, so foreign or out-of-range indexes have to stop here.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RowPlace& record = Place(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // Shown, never the password the request alone may use.
        if (index.column() == NumberedRows::kUrl)
            return WithoutUserInfo(Text(index.row(), index.column()));
        return Text(index.row(), index.column());
    case Qt::CheckStateRole:
        if (index.column() == 0)
            return record.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        // Any mark but None and Downloaded gets the failed icon, and the text below follows the
        // same split.
        if (index.column() == kMarkColumn && record.mark != RowMark::None)
            return record.mark == RowMark::Downloaded ? m_downloadedIcon : m_failedIcon;
        return {};
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole: {
        if (index.column() != kMarkColumn || record.mark == RowMark::None)
            return {};
        if (record.mark == RowMark::Downloaded)
            return u"Downloaded"_s;
        // Why it failed, after the word the mark stands for.
        const QString reason = m_reasons.value(Text(index.row(), 0));
        return reason.isEmpty() ? u"Failed"_s : u"Failed: "_s + reason;
    }
    default:
        return {};
    }
}

bool PatchListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != 0 ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // A partial check counts as unchecked. The call succeeds even when the state was already so,
    // in which case no change is announced.
    SetChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags PatchListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant PatchListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

} // namespace patchwell
