#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace patchwell {

// A balloon-shaped tip shown under a control while the mouse rests on it.
class CBalloonTip final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxTipWidth = 200;
    static constexpr int kShowDelayMs = 400;

    explicit CBalloonTip(QWidget* parent = nullptr);

    // One tool, one text: the tip follows that control from now on.
    void AddTool(QWidget* tool, const QString& text);
    void Activate(bool active);

    QString Text() const { return m_text; }
    QWidget* Tool() const { return m_tool; }
    // Shows the tip under its tool now (as the hover would).
    void Popup();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSize TipSize() const;
    void UpdateShape();

    QPointer<QWidget> m_tool;
    QString m_text;
    bool m_active = false;
    QTimer m_delay;
};

} // namespace patchwell
