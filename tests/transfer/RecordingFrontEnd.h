/*
 * Stands in for a user interface in tests by storing what is sent to it. The overridden setters
 * save the latest value for a control or the progress bar, some also append to a history, and the
 * plain getters hand these back to the test. One mutex guards the whole state, so the core may
 * call from a worker thread while a test reads.
 */
#pragma once

#include "transfer/NullFrontEnd.h"

#include <QMap>
#include <QStringList>
#include <mutex>

using namespace Qt::StringLiterals;

namespace patchwell {

// A front end that writes down what the core asked of it.
class RecordingFrontEnd final : public NullFrontEnd
{
public:
    void SetVisible(Control control, bool visible) override
    {
        std::lock_guard lock(m_mutex);
        m_visible[control] = visible;
        m_events << u"visible %1 %2"_s.arg(int(control)).arg(visible);
    }
    void SetText(Control control, const QString& text) override
    {
        std::lock_guard lock(m_mutex);
        m_texts[control] = text;
        if (control == Control::ProgressText)
            m_progressTexts << text;
    }
    QString Text(Control control) override
    {
        // value() gives an empty string for a control without a text and adds no entry to the map.
        std::lock_guard lock(m_mutex);
        return m_texts.value(control);
    }
    void SetProgressRange(std::int64_t maximum) override
    {
        std::lock_guard lock(m_mutex);
        m_range = maximum;
    }
    void SetProgressPosition(std::int64_t position) override
    {
        std::lock_guard lock(m_mutex);
        m_position = position;
        m_positions.push_back(position);
    }
    void SetProgressState(ProgressState state) override
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
    }
    MessageAnswer ShowMessage(const QString& text, MessageIcon icon, MessageButtons) override
    {
        // Answers at once, whatever buttons were offered, so the caller is not held up waiting for
        // a click.
        std::lock_guard lock(m_mutex);
        m_messages << text;
        m_errorIcons += icon == MessageIcon::Error;
        return MessageAnswer::Ok;
    }

    QStringList Messages()
    {
        // The returned copy is made before the lock is released, so later messages do not change
        // it.
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    int ErrorIcons()
    {
        std::lock_guard lock(m_mutex);
        return m_errorIcons;
    }
    QStringList ProgressTexts()
    {
        std::lock_guard lock(m_mutex);
        return m_progressTexts;
    }
    std::vector<std::int64_t> Positions()
    {
        std::lock_guard lock(m_mutex);
        return m_positions;
    }
    std::int64_t Position()
    {
        std::lock_guard lock(m_mutex);
        return m_position;
    }
    std::int64_t Range()
    {
        std::lock_guard lock(m_mutex);
        return m_range;
    }
    ProgressState State()
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    bool Visible(Control control)
    {
        std::lock_guard lock(m_mutex);
        return m_visible.value(control);
    }

private:
    // Not recursive: a method that holds it must not call another locking method of this class.
    std::mutex m_mutex;
    QMap<Control, bool> m_visible;
    QMap<Control, QString> m_texts;
    QStringList m_events;
    QStringList m_progressTexts;
    QStringList m_messages;
    int m_errorIcons = 0;
    std::vector<std::int64_t> m_positions;
    // Position and range start at -1, which tells a value that was not set from a real 0.
    std::int64_t m_position = -1;
    std::int64_t m_range = -1;
    ProgressState m_state = ProgressState::Error;
};

} // namespace patchwell
