#pragma once

#include "transfer/FrontEnd.h"

namespace patchwell {

// The front end as the loaders of a "Download Patches" run see it. A loader that meets a
// missing database gives the mode buttons back and hides the loading text; during the
// run that would let a second load fill the list beside it, so those two calls are held
// back until the run has listed its rows. Everything else passes through.
class BulkFrontEnd final : public FrontEnd
{
public:
    explicit BulkFrontEnd(FrontEnd& frontEnd) : m_frontEnd(frontEnd) {}

    void SetVisible(Control control, bool visible) override;
    void SetEnabled(Control control, bool enabled) override;
    void SetText(Control control, const QString& text) override;
    QString Text(Control control) override;
    void SetChecked(Control control, bool checked) override;
    void SetProgressRange(std::int64_t maximum) override;
    void SetProgressPosition(std::int64_t position) override;
    void SetProgressState(ProgressState state) override;
    void AppendRows(const std::vector<QStringList>& rows) override;
    void RemoveAllRows() override;
    int RowCount() override;
    QStringList RowTexts(int row) override;
    bool IsRowChecked(int row) override;
    void SetRowChecked(int row, bool checked) override;
    void SetRowMark(int row, RowMark mark) override;
    void ClearCombo(Control combo) override;
    void AddComboItems(Control combo, const QStringList& items) override;
    void SelectComboItem(Control combo, const QString& prefix) override;
    MessageAnswer ShowMessage(const QString& text, MessageIcon icon,
                              MessageButtons buttons = MessageButtons::Ok) override;

private:
    FrontEnd& m_frontEnd;
};

} // namespace patchwell
