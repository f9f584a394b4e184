#pragma once

#include "ui/PatchListModel.h"

#include <QCollator>
#include <QTableView>

#include <cstdint>

namespace patchwell {

class CSortHeaderCtrl;

// The patch list: columns from one heading string, rows added whole with their own copy
// (or a share) of the texts, check boxes, the row mark in column 4, and sorting by a heading click.
class CSortListCtrl final : public QTableView
{
    Q_OBJECT
public:
    explicit CSortListCtrl(QWidget* parent = nullptr);

    // Brings a row into view, up or down only: a click on a wide cell must not move the
    // list sideways and hide Sr.No, OS Bit and the check boxes; keys still scroll to rows.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // "Name,Width;Name,Width;..." Replaces every column; true once the string is consumed.
    bool SetColumnHeadings(const QString& headings);
    // Appends one row; returns its index (-1 when the list has no columns).
    int AddRow(const QStringList& texts);
    // Appends rows in one step; returns the index of the first.
    int AddRows(const std::vector<QStringList>& rows);
    int AddRows(const NumberedRows& rows);
    void RemoveAllRows();

    int GetItemCount() const { return m_model.RowCount(); }
    QString GetItemText(int row, int column) const;
    QStringList GetRowTexts(int row) const;
    bool GetCheck(int row) const { return m_model.IsChecked(row); }
    void SetCheck(int row, bool checked) { m_model.SetChecked(row, checked); }
    void SetRowMark(int row, RowMark mark, const QString& reason = {})
    {
        m_model.SetMark(row, mark, reason);
    }

    // Draws the rows, their marks and the column widths at this fraction of their
    // designed size (1: as designed).
    void SetZoom(qreal zoom);

    // What a click on a column heading does.
    void OnColumnClick(int column);

    // Compares two rows by the sort column, as a heading click sorts them: whole numbers,
    // then dd/mm/yyyy dates, then text; the kind is chosen from the first row's text.
    static int CompareRows(const RowRecord& record1, const RowRecord& record2,
                           const CSortListCtrl& control);

    PatchListModel& Model() { return m_model; }
    CSortHeaderCtrl* Header() const { return m_ctlHeader; }

    int m_columnCount = 0;
    int m_sortColumn = -1;
    int m_sortAscending = 1;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    PatchListModel m_model;
    CSortHeaderCtrl* m_ctlHeader = nullptr;
    qreal m_zoom = 1.0;
    QList<int> m_columnWidths; // as the headings give them
    QCollator m_collator;
};

// Reads a whole number as wcstol does where long has 64 bits: leading blanks and a sign
// allowed, reading stops at the first non-digit, no digits give 0, out-of-range values
// are clamped.
std::int64_t ReadLeadingInteger(QStringView text);

} // namespace patchwell
