/*
 * Keeps what a window would show in memory and writes only the progress line and messages, both on
 * standard error. Setters store texts, rows and combo contents; a change of status text, progress
 * text or position also redraws the line. One non-recursive mutex covers all of it. DrawProgress
 * and EndProgressLine take no lock, so they are called only by methods that already hold it, and
 * they must not call the public methods back.
 */
#include "cli/CliFrontEnd.h"

#include "cli/CliCommand.h"

#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {

// Standard error is tested because the progress line is drawn there. The answer is kept for the
// object's life, so redirected output gets no escape sequences.
CliFrontEnd::CliFrontEnd() : m_terminal(::isatty(STDERR_FILENO) == 1) {}

void CliFrontEnd::SetVisible(Control control, bool visible)
{
    std::lock_guard lock(m_mutex);
    if (control != Control::Progress)
        return;
    // Hiding keeps the texts, range and position, so showing the strip again draws with whatever
    // was stored last.
    m_progressVisible = visible;
    if (visible)
        DrawProgress();
    else
        EndProgressLine();
}

void CliFrontEnd::SetEnabled(Control, bool) {}

void CliFrontEnd::SetText(Control control, const QString& text)
{
    std::lock_guard lock(m_mutex);
    // A combo's text is the text of its edit field, which is what Text reads back.
    if (control == Control::ComboOsBit || control == Control::ComboOsVersion) {
        // SelectComboItem writes the same slot, so the later of the two calls wins. The text need
        // not be one of the combo's items.
        m_comboSelection[control] = text;
        return;
    }
    m_texts[control] = text;
    if (control == Control::ProgressText || control == Control::Status)
        DrawProgress();
}

QString CliFrontEnd::Text(Control control)
{
    std::lock_guard lock(m_mutex);
    if (control == Control::ComboOsBit || control == Control::ComboOsVersion)
        return m_comboSelection.value(control);
    return m_texts.value(control);
}

void CliFrontEnd::SetChecked(Control, bool) {}

void CliFrontEnd::SetProgressRange(std::int64_t maximum)
{
    std::lock_guard lock(m_mutex);
    // No redraw here: a new range shows at the next position or text change.
    m_progressMaximum = maximum;
}

void CliFrontEnd::SetProgressPosition(std::int64_t position)
{
    std::lock_guard lock(m_mutex);
    m_progressPosition = position;
    DrawProgress();
}

void CliFrontEnd::SetProgressState(ProgressState) {}

void CliFrontEnd::AppendRows(const std::vector<QStringList>& rows)
{
    std::lock_guard lock(m_mutex);
    for (const auto& texts : rows)
        m_rows.push_back({texts, false, RowMark::None});
}

void CliFrontEnd::RemoveAllRows()
{
    std::lock_guard lock(m_mutex);
    m_rows.clear();
}

int CliFrontEnd::RowCount()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

QStringList CliFrontEnd::RowTexts(int row)
{
    std::lock_guard lock(m_mutex);
    // A row outside the list, -1 included, reads as empty here and is ignored by the row setters,
    // so a stale index does no harm.
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return {};
    return m_rows[static_cast<std::size_t>(row)].texts;
}

bool CliFrontEnd::IsRowChecked(int row)
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return false;
    return m_rows[static_cast<std::size_t>(row)].checked;
}

void CliFrontEnd::SetRowChecked(int row, bool checked)
{
    std::lock_guard lock(m_mutex);
    if (row >= 0 && row < static_cast<int>(m_rows.size()))
        m_rows[static_cast<std::size_t>(row)].checked = checked;
}

void CliFrontEnd::SetRowMark(int row, RowMark mark)
{
    std::lock_guard lock(m_mutex);
    if (row >= 0 && row < static_cast<int>(m_rows.size()))
        m_rows[static_cast<std::size_t>(row)].mark = mark;
}

RowMark CliFrontEnd::Mark(int row)
{
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return RowMark::None;
    return m_rows[static_cast<std::size_t>(row)].mark;
}

void CliFrontEnd::ClearCombo(Control combo)
{
    std::lock_guard lock(m_mutex);
    m_comboItems.remove(combo);
    m_comboSelection.remove(combo);
}

void CliFrontEnd::AddComboItems(Control combo, const QStringList& items)
{
    std::lock_guard lock(m_mutex);
    QStringList& list = m_comboItems[combo];
    // The whole list is sorted again after each addition. Items that differ only in case keep the
    // order they were added in, and duplicates stay.
    list += items;
    // The dialog's combo boxes keep their items sorted without regard to case.
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

void CliFrontEnd::SelectComboItem(Control combo, const QString& prefix)
{
    std::lock_guard lock(m_mutex);
    // The first match in sorted order wins. When nothing matches, the earlier selection stays.
    for (const QString& item : m_comboItems.value(combo)) {
        if (item.startsWith(prefix, Qt::CaseInsensitive)) {
            m_comboSelection[combo] = item;
            return;
        }
    }
}

QStringList CliFrontEnd::ComboItems(Control combo)
{
    std::lock_guard lock(m_mutex);
    return m_comboItems.value(combo);
}

MessageAnswer CliFrontEnd::ShowMessage(const QString& text, MessageIcon, MessageButtons buttons)
{
    // The lock is held until the question is answered, so no other thread can redraw the progress
    // line over the prompt.
    std::lock_guard lock(m_mutex);
    EndProgressLine();
    PrintError(text + u'\n');
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    // A question is answered from a terminal only; a script never says yes by accident.
    if (::isatty(STDIN_FILENO) != 1)
        return MessageAnswer::No;
    PrintError(u"[y/N] "_s);
    QTextStream in(stdin);
    // End of input reads as an empty answer, which counts as No.
    const QString answer = in.readLine().trimmed();
    return answer.startsWith(u'y', Qt::CaseInsensitive) ? MessageAnswer::Yes : MessageAnswer::No;
}

void CliFrontEnd::DrawProgress()
{
    if (!m_terminal || !m_progressVisible)
        return;
    QString line = m_texts.value(Control::Status);
    if (!line.isEmpty())
        line += u' ';
    // A maximum of zero or less means there is no size to measure against: the bar is left out,
    // and the division below never sees zero.
    if (m_progressMaximum > 0) {
        constexpr std::int64_t kBarWidth = 24;
        // Position 50 of 200 gives 50 * 24 / 200 = 6 hashes and 18 dots. The clamp keeps both
        // counts from going negative when the position overshoots.
        const std::int64_t done =
            std::clamp<std::int64_t>(m_progressPosition, 0, m_progressMaximum) * kBarWidth /
            m_progressMaximum;
        line += u'[' + QString(done, u'#') + QString(kBarWidth - done, u'.') + u"] "_s;
    }
    line += m_texts.value(Control::ProgressText);
    // The carriage return and the erase sequence clear the old line first, or a shorter text would
    // leave the tail of a longer one.
    PrintError(u"\r\x1b[K"_s + line);
    m_progressLineOpen = true;
}

void CliFrontEnd::EndProgressLine()
{
    // The flag makes a second call harmless and keeps blank lines out of output where no progress
    // line was drawn.
    if (m_progressLineOpen) {
        PrintError(u"\n"_s);
        m_progressLineOpen = false;
    }
}

} // namespace patchwell
