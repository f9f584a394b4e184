#pragma once

#include "transfer/FrontEnd.h"

namespace patchwell {

// A front end with nothing behind it: every call does nothing, questions get their
// plainest answer ("OK", or "No" to a yes/no box) and the list is always empty. Front
// ends that only care about a few calls override those.
class NullFrontEnd : public FrontEnd
{
public:
    void SetVisible(Control, bool) override {}
    void SetEnabled(Control, bool) override {}
    void SetText(Control, const QString&) override {}
    QString Text(Control) override { return {}; }
    void SetChecked(Control, bool) override {}

    void SetProgressRange(std::int64_t) override {}
    void SetProgressPosition(std::int64_t) override {}
    void SetProgressState(ProgressState) override {}

    void AppendRows(const std::vector<QStringList>&) override {}
    void RemoveAllRows() override {}
    int RowCount() override { return 0; }
    QStringList RowTexts(int) override { return {}; }
    bool IsRowChecked(int) override { return false; }
    void SetRowChecked(int, bool) override {}
    void SetRowMark(int, RowMark) override {}

    void ClearCombo(Control) override {}
    void AddComboItems(Control, const QStringList&) override {}
    void SelectComboItem(Control, const QString&) override {}

    MessageAnswer ShowMessage(const QString&, MessageIcon,
                              MessageButtons buttons = MessageButtons::Ok) override
    {
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
};

} // namespace patchwell
