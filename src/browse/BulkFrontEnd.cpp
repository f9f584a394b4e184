#include "browse/BulkFrontEnd.h"

namespace patchwell {
namespace {

bool IsModeButton(Control control)
{
    return control == Control::RadioLoadFromDb || control == Control::RadioImportDb ||
           control == Control::RadioThirdParty || control == Control::RadioDownloadPatches;
}

} // namespace

void BulkFrontEnd::SetVisible(Control control, bool visible)
{
    if (control == Control::LoadingLabel && !visible)
        return;
    m_frontEnd.SetVisible(control, visible);
}

void BulkFrontEnd::SetEnabled(Control control, bool enabled)
{
    if (IsModeButton(control) && enabled)
        return;
    m_frontEnd.SetEnabled(control, enabled);
}

void BulkFrontEnd::SetText(Control control, const QString& text)
{
    m_frontEnd.SetText(control, text);
}

QString BulkFrontEnd::Text(Control control)
{
    return m_frontEnd.Text(control);
}

void BulkFrontEnd::SetChecked(Control control, bool checked)
{
    m_frontEnd.SetChecked(control, checked);
}

void BulkFrontEnd::SetProgressRange(std::int64_t maximum)
{
    m_frontEnd.SetProgressRange(maximum);
}

void BulkFrontEnd::SetProgressPosition(std::int64_t position)
{
    m_frontEnd.SetProgressPosition(position);
}

void BulkFrontEnd::SetProgressState(ProgressState state)
{
    m_frontEnd.SetProgressState(state);
}

void BulkFrontEnd::AppendRows(const std::vector<QStringList>& rows)
{
    m_frontEnd.AppendRows(rows);
}

void BulkFrontEnd::RemoveAllRows()
{
    m_frontEnd.RemoveAllRows();
}

int BulkFrontEnd::RowCount()
{
    return m_frontEnd.RowCount();
}

QStringList BulkFrontEnd::RowTexts(int row)
{
    return m_frontEnd.RowTexts(row);
}

bool BulkFrontEnd::IsRowChecked(int row)
{
    return m_frontEnd.IsRowChecked(row);
}

void BulkFrontEnd::SetRowChecked(int row, bool checked)
{
    m_frontEnd.SetRowChecked(row, checked);
}

void BulkFrontEnd::SetRowMark(int row, RowMark mark)
{
    m_frontEnd.SetRowMark(row, mark);
}

void BulkFrontEnd::ClearCombo(Control combo)
{
    m_frontEnd.ClearCombo(combo);
}

void BulkFrontEnd::AddComboItems(Control combo, const QStringList& items)
{
    m_frontEnd.AddComboItems(combo, items);
}

void BulkFrontEnd::SelectComboItem(Control combo, const QString& prefix)
{
    m_frontEnd.SelectComboItem(combo, prefix);
}

MessageAnswer BulkFrontEnd::ShowMessage(const QString& text, MessageIcon icon,
                                        MessageButtons buttons)
{
    return m_frontEnd.ShowMessage(text, icon, buttons);
}

} // namespace patchwell
