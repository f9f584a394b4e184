/*
 * Stands in for the window in tests: it stores what the core sets, appends or asks, and gives it
 * back through query methods. The core's calls and the test's queries may come from different
 * threads, so both sides take the same mutex, and the queries return copies that stay valid while
 * the core goes on. Combo boxes are imitated closely enough for sorting and prefix selection to
 * matter, and questions get an answer chosen beforehand.
 */
#pragma once

#include "transfer/NullFrontEnd.h"

#include <QMap>
#include <QStringList>
#include <functional>
#include <mutex>

namespace patchwell::test {

// A front end that remembers what the core did to it. Safe to call from any thread.
class RecordingFrontEnd : public NullFrontEnd
{
public:
    void SetVisible(Control control, bool visible) override
    {
        std::lock_guard lock(m_mutex);
        m_visible[control] = visible;
    }
    void SetEnabled(Control control, bool enabled) override
    {
        std::lock_guard lock(m_mutex);
        m_enabled[control] = enabled;
    }
    void SetText(Control control, const QString& text) override
    {
        std::lock_guard lock(m_mutex);
        m_texts[control] = text;
    }
    // A control whose text was never set gives an empty string.
    QString Text(Control control) override
    {
        std::lock_guard lock(m_mutex);
        return m_texts.value(control);
    }

    void AppendRows(const std::vector<QStringList>& rows) override
    {
        // Called before the mutex is taken, so the hook may use this object's own methods without
        // a deadlock. It sees the rows as they were before this call.
        if (onAppendRows)
            onAppendRows(rows);
        std::lock_guard lock(m_mutex);
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        // Counts calls, not rows, so a test can see how the rows were split into batches.
        // RemoveAllRows does not reset it.
        ++m_appendCalls;
    }
    void RemoveAllRows() override
    {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
    }
    int RowCount() override
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_rows.size());
    }
    QStringList RowTexts(int row) override
    {
        std::lock_guard lock(m_mutex);
        // An index out of range throws std::out_of_range; a negative one turns into a huge
        // unsigned value and ends the same way.
        return m_rows.at(static_cast<std::size_t>(row));
    }

    void ClearCombo(Control combo) override
    {
        std::lock_guard lock(m_mutex);
        m_combos[combo].clear();
        // The selection goes with the items, so it cannot name an item that is no longer there.
        m_selection.remove(combo);
    }
    void AddComboItems(Control combo, const QStringList& items) override
    {
        std::lock_guard lock(m_mutex);
        QStringList& all = m_combos[combo];
        all += items;
        // The combos keep their items sorted without regard to case.
        std::stable_sort(all.begin(), all.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
    }
    void SelectComboItem(Control combo, const QString& prefix) override
    {
        std::lock_guard lock(m_mutex);
        // Takes the first match in sorted order. Without a match the earlier selection stays.
        for (const QString& item : m_combos[combo]) {
            if (item.startsWith(prefix, Qt::CaseInsensitive)) {
                m_selection[combo] = item;
                return;
            }
        }
    }
    MessageAnswer ShowMessage(const QString& text, MessageIcon icon,
                              MessageButtons buttons) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.append(text);
        m_icons.append(icon);
        // A box with just an OK button ignores the prepared answer, which is meant for questions.
        if (buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        return m_answer;
    }

    std::vector<QStringList> Rows()
    {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    QStringList Combo(Control combo)
    {
        std::lock_guard lock(m_mutex);
        return m_combos.value(combo);
    }
    QString Selection(Control combo)
    {
        std::lock_guard lock(m_mutex);
        return m_selection.value(combo);
    }
    QStringList Messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // Empty means the core never touched the control, which a test can thus tell from a control
    // that was hidden.
    std::optional<bool> Visible(Control control)
    {
        std::lock_guard lock(m_mutex);
        if (!m_visible.contains(control))
            return std::nullopt;
        return m_visible.value(control);
    }
    std::optional<bool> Enabled(Control control)
    {
        std::lock_guard lock(m_mutex);
        if (!m_enabled.contains(control))
            return std::nullopt;
        return m_enabled.value(control);
    }
    int AppendCalls()
    {
        std::lock_guard lock(m_mutex);
        return m_appendCalls;
    }
    void SetAnswer(MessageAnswer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = answer;
    }

    // Runs on the caller's thread before rows are recorded (set before the load starts).
    std::function<void(const std::vector<QStringList>&)> onAppendRows;

private:
    // Not recursive, so a method that holds it must not call another one that locks.
    std::mutex m_mutex;
    QMap<Control, bool> m_visible;
    QMap<Control, bool> m_enabled;
    QMap<Control, QString> m_texts;
    std::vector<QStringList> m_rows;
    int m_appendCalls = 0;
    QMap<Control, QStringList> m_combos;
    QMap<Control, QString> m_selection;
    QStringList m_messages;
    QList<MessageIcon> m_icons;
    // Questions are answered with No until a test calls SetAnswer.
    MessageAnswer m_answer = MessageAnswer::No;
};

} // namespace patchwell::test
