/*
 * Keeps a check and a mark for each row beside what the base class records, so that code under
 * test can set them through the overrides and a test can read them back. Both vectors grow and
 * empty together with the rows, and a row number is an index into them. One mutex guards them and
 * the control states, because a walk's thread and the test's thread both come here.
 */
#pragma once

#include "catalogue/RecordingFrontEnd.h"

#include <functional>
#include <mutex>
#include <vector>

namespace patchwell::test {

// A recording front end whose rows can be checked and marked, as the patch list's can.
class CheckingFrontEnd : public RecordingFrontEnd
{
public:
    // The base call comes before the lock, so this mutex is not held while base code runs. New
    // rows start unchecked and without a mark.
    void AppendRows(const std::vector<QStringList>& rows) override
    {
        RecordingFrontEnd::AppendRows(rows);
        std::lock_guard lock(m_listMutex);
        m_checked.resize(m_checked.size() + rows.size(), false);
        m_marks.resize(m_marks.size() + rows.size(), RowMark::None);
    }
    void RemoveAllRows() override
    {
        RecordingFrontEnd::RemoveAllRows();
        std::lock_guard lock(m_listMutex);
        m_checked.clear();
        m_marks.clear();
    }
    bool IsRowChecked(int row) override
    {
        std::lock_guard lock(m_listMutex);
        // A row outside the list, negative ones included, reads as unchecked; SetRowChecked
        // ignores such a row.
        return row >= 0 && static_cast<std::size_t>(row) < m_checked.size() &&
               m_checked[static_cast<std::size_t>(row)];
    }
    void SetRowChecked(int row, bool checked) override
    {
        std::lock_guard lock(m_listMutex);
        if (row >= 0 && static_cast<std::size_t>(row) < m_checked.size())
            m_checked[static_cast<std::size_t>(row)] = checked;
    }
    void SetRowMark(int row, RowMark mark) override
    {
        {
            // The inner block releases the lock before the callback runs. The mutex is not
            // recursive, so a callback that called Marks or CheckRows would otherwise deadlock.
            std::lock_guard lock(m_listMutex);
            if (row >= 0 && static_cast<std::size_t>(row) < m_marks.size())
                m_marks[static_cast<std::size_t>(row)] = mark;
        }
        if (onRowMark)
            onRowMark(row, mark);
    }
    void SetChecked(Control control, bool checked) override
    {
        std::lock_guard lock(m_listMutex);
        m_checkedControls[control] = checked;
    }

    void CheckRows(std::initializer_list<int> rows)
    {
        for (int row : rows)
            SetRowChecked(row, true);
    }
    // Returns a copy, which later changes to the list do not touch.
    std::vector<RowMark> Marks()
    {
        std::lock_guard lock(m_listMutex);
        return m_marks;
    }
    std::vector<bool> Checks()
    {
        std::lock_guard lock(m_listMutex);
        return m_checked;
    }
    std::optional<bool> ControlChecked(Control control)
    {
        std::lock_guard lock(m_listMutex);
        // Tells a control that was never set, nullopt, from one set to false; value() alone would
        // give false for both.
        if (!m_checkedControls.contains(control))
            return std::nullopt;
        return m_checkedControls.value(control);
    }

    // Runs on the walk's thread after a row got its mark (set before the walk starts).
    std::function<void(int row, RowMark mark)> onRowMark;

private:
    std::mutex m_listMutex;
    std::vector<bool> m_checked;
    std::vector<RowMark> m_marks;
    QMap<Control, bool> m_checkedControls;
};

} // namespace patchwell::test
