#include "ui/PatchListModel.h"

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
QStringList Fitted(QStringList texts, qsizetype count)
{
    if (texts.size() > count)
        texts.resize(count);
    while (texts.size() < count)
        texts.append(QString());
    return texts;
}
} // namespace

PatchListModel::PatchListModel(QObject* parent) : QAbstractTableModel(parent) {}

void PatchListModel::SetColumns(const QStringList& names)
{
    beginResetModel();
    m_columns = names;
    for (RowRecord& record : m_rows)
        record.texts = Fitted(std::move(record.texts), m_columns.size());
    endResetModel();
}

int PatchListModel::AppendRows(const std::vector<QStringList>& rows)
{
    if (m_columns.isEmpty())
        return -1;
    const int first = RowCount();
    if (rows.empty())
        return first;
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (const QStringList& texts : rows)
        m_rows.push_back(RowRecord{Fitted(texts, m_columns.size()), false, RowMark::None});
    endInsertRows();
    return first;
}

void PatchListModel::RemoveAllRows()
{
    if (m_rows.empty())
        return;
    beginRemoveRows({}, 0, RowCount() - 1);
    m_rows.clear();
    m_rows.shrink_to_fit();
    endRemoveRows();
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

void PatchListModel::SetMark(int row, RowMark mark)
{
    if (!IsRow(row) || m_rows[static_cast<size_t>(row)].mark == mark)
        return;
    m_rows[static_cast<size_t>(row)].mark = mark;
    if (kMarkColumn < columnCount()) {
        const QModelIndex cell = index(row, kMarkColumn);
        emit dataChanged(cell, cell, {Qt::DecorationRole, Qt::AccessibleDescriptionRole});
    }
}

void PatchListModel::SetMarkIcons(const QIcon& failed, const QIcon& downloaded)
{
    m_failedIcon = failed;
    m_downloadedIcon = downloaded;
}

void PatchListModel::SortRows(const std::function<int(const RowRecord&, const RowRecord&)>& compare)
{
    SortRowIndexes([&](int left, int right) {
        return compare(m_rows[static_cast<size_t>(left)], m_rows[static_cast<size_t>(right)]);
    });
}

void PatchListModel::SortRowIndexes(const std::function<int(int, int)>& compare)
{
    if (m_rows.empty())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable merge sorting never reads outside the range, whatever the comparison says;
    // rows that compare equal keep their order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int left, int right) { return compare(left, right) < 0; });

    std::vector<RowRecord> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newRowOf(m_rows.size());
    for (size_t position = 0; position < order.size(); ++position) {
        sorted.push_back(std::move(m_rows[static_cast<size_t>(order[position])]));
        newRowOf[static_cast<size_t>(order[position])] = static_cast<int>(position);
    }
    m_rows = std::move(sorted);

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
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RowRecord& record = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return record.texts.value(index.column());
    case Qt::CheckStateRole:
        if (index.column() == 0)
            return record.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        if (index.column() == kMarkColumn && record.mark != RowMark::None)
            return record.mark == RowMark::Downloaded ? m_downloadedIcon : m_failedIcon;
        return {};
    case Qt::AccessibleDescriptionRole:
        if (index.column() == kMarkColumn && record.mark != RowMark::None)
            return record.mark == RowMark::Downloaded ? u"Downloaded"_s : u"Failed"_s;
        return {};
    default:
        return {};
    }
}

bool PatchListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != 0 ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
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
