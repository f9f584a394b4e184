/*
 * Wraps a FrontEnd and hands each call, with its arguments and result, to the wrapped one, so a
 * subclass sees a call first by overriding it and can still pass it on through the base method. It
 * keeps no state beyond the reference, adds no locking or queueing, and so leaves the order and
 * blocking of calls to the target.
 */
#pragma once

#include "transfer/FrontEnd.h"

namespace patchwell {

// Passes every call on to another front end; a front end that changes a few calls on
// their way overrides only those.
class ForwardingFrontEnd : public FrontEnd
{
public:
    // Binds a reference without taking ownership, so the target must outlive this object.
    explicit ForwardingFrontEnd(FrontEnd& target) : m_target(target) {}

    void SetVisible(Control control, bool visible) override
    {
        m_target.SetVisible(control, visible);
    }
    void SetEnabled(Control control, bool enabled) override
    {
        m_target.SetEnabled(control, enabled);
    }
    void SetText(Control control, const QString& text) override { m_target.SetText(control, text); }
    QString Text(Control control) override { return m_target.Text(control); }
    void SetChecked(Control control, bool checked) override
    {
        m_target.SetChecked(control, checked);
    }

    void SetProgressRange(std::int64_t maximum) override { m_target.SetProgressRange(maximum); }
    void SetProgressPosition(std::int64_t position) override
    {
        m_target.SetProgressPosition(position);
    }
    void SetProgressState(ProgressState state) override { m_target.SetProgressState(state); }

    void AppendRows(const std::vector<QStringList>& rows) override { m_target.AppendRows(rows); }
    // Forwarded in its own right: the inherited default would turn the rows into lists and call
    // AppendRows, losing a target's way of taking them without copying. A subclass that wants to
    // see all added rows must override both methods.
    void AppendNumberedRows(const NumberedRows& rows) override
    {
        m_target.AppendNumberedRows(rows);
    }
    void RemoveAllRows() override { m_target.RemoveAllRows(); }
    int RowCount() override { return m_target.RowCount(); }
    QStringList RowTexts(int row) override { return m_target.RowTexts(row); }
    bool IsRowChecked(int row) override { return m_target.IsRowChecked(row); }
    void SetRowChecked(int row, bool checked) override { m_target.SetRowChecked(row, checked); }
    void SetRowMark(int row, RowMark mark) override { m_target.SetRowMark(row, mark); }

    void ClearCombo(Control combo) override { m_target.ClearCombo(combo); }
    void AddComboItems(Control combo, const QStringList& items) override
    {
        m_target.AddComboItems(combo, items);
    }
    void SelectComboItem(Control combo, const QString& prefix) override
    {
        m_target.SelectComboItem(combo, prefix);
    }

    MessageAnswer ShowMessage(const QString& text, MessageIcon icon,
                              MessageButtons buttons = MessageButtons::Ok) override
    {
        return m_target.ShowMessage(text, icon, buttons);
    }

private:
    FrontEnd& m_target;
};

} // namespace patchwell
