#pragma once

#include "transfer/FrontEnd.h"

#include <QMap>
#include <mutex>

namespace patchwell {

// The front end of patchwell-cli: message boxes become lines on standard error, the
// progress strip a self-redrawing line when standard error is a terminal, and the list
// and combo boxes are kept in memory for the commands that print them.
class CliFrontEnd final : public FrontEnd
{
public:
    CliFrontEnd();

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
    RowMark Mark(int row);

    void ClearCombo(Control combo) override;
    void AddComboItems(Control combo, const QStringList& items) override;
    void SelectComboItem(Control combo, const QString& prefix) override;
    QStringList ComboItems(Control combo);

    MessageAnswer ShowMessage(const QString& text, MessageIcon icon,
                              MessageButtons buttons = MessageButtons::Ok) override;

private:
    struct Row
    {
        QStringList texts;
        bool checked = false;
        RowMark mark = RowMark::None;
    };

    void DrawProgress();
    void EndProgressLine();

    std::mutex m_mutex;
    const bool m_terminal;
    bool m_progressLineOpen = false;
    bool m_progressVisible = false;
    std::int64_t m_progressMaximum = 0;
    std::int64_t m_progressPosition = 0;
    QMap<Control, QString> m_texts;
    QMap<Control, QStringList> m_comboItems;
    QMap<Control, QString> m_comboSelection;
    std::vector<Row> m_rows;
};

} // namespace patchwell
