/*
 * Draws a balloon-shaped tip below one control and decides when it is seen. AddTool makes the tip
 * an event filter of that control: the mouse entering starts a single-shot timer whose timeout
 * calls Popup, and leaving, pressing, hiding or a change of the enabled state stops the timer and
 * hides the tip. One outline, built from the widget's size, serves both as window mask and as
 * painted shape. Popup does nothing until Activate(true) has been called.
 */
#include "ui/CBalloonTip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
constexpr int kStemHeight = 8;
constexpr int kPadding = 8;
constexpr qreal kRadius = 6;
// Deep red with white lettering: the red of the tip, kept readable.
const QColor kTipBackground(190, 0, 0);
const QColor kTipText(Qt::white);

QPainterPath BalloonPath(const QSizeF& size, qreal stemX)
{
    const QRectF body(0, kStemHeight, size.width(), size.height() - kStemHeight);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    QPainterPath stem;
    // The stem's base lies one pixel inside the body, so that the union gives a single outline.
    // With stemX 18 it runs from x 11 to x 25 and its point is at (18, 0).
    stem.moveTo(stemX - 7, kStemHeight + 1);
    stem.lineTo(stemX, 0);
    stem.lineTo(stemX + 7, kStemHeight + 1);
    stem.closeSubpath();
    return path.united(stem);
}
} // namespace

CBalloonTip::CBalloonTip(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    // The tip must take neither the focus nor the mouse from the window it belongs to.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_delay.setSingleShot(true);
    m_delay.setInterval(kShowDelayMs);
    connect(&m_delay, &QTimer::timeout, this, &CBalloonTip::Popup);
}

void CBalloonTip::AddTool(QWidget* tool, const QString& text)
{
    if (m_tool)
        m_tool->removeEventFilter(this);
    m_tool = tool;
    m_text = text;
    if (m_tool)
        m_tool->installEventFilter(this);
    resize(TipSize());
    UpdateShape();
}

void CBalloonTip::Activate(bool active)
{
    m_active = active;
    if (!active) {
        m_delay.stop();
        hide();
    }
}

QSize CBalloonTip::TipSize() const
{
    const QFontMetrics metrics(font());
    // Text wraps at 200 - 2 * 8 = 184 pixels; the 1000 only leaves room for the lines to grow
    // downwards.
    const QRect text = metrics.boundingRect(QRect(0, 0, kMaxTipWidth - 2 * kPadding, 1000),
                                            Qt::TextWordWrap, m_text);
    // Text 14 pixels high gives a tip of 14 + 16 - 2 + 8 = 36; paintEvent takes the same amounts
    // off again, so the two must change together.
    return {qMin(kMaxTipWidth, text.width() + 2 * kPadding),
            text.height() + 2 * kPadding - 2 + kStemHeight};
}

void CBalloonTip::UpdateShape()
{
    const QPainterPath path = BalloonPath(QSizeF(size()), qMin(18, width() / 2));
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CBalloonTip::Popup()
{
    // The tip may have been switched off, or its tool hidden or destroyed, since the timer was
    // started.
    if (!m_active || !m_tool || !m_tool->isVisible())
        return;
    resize(TipSize());
    UpdateShape();
    // Shifting left by the stem's offset puts its point under the middle of the tool: for a tool
    // 20 wide and a tip 80 wide, x is 10 - 18 = -8.
    QPoint at = m_tool->mapToGlobal(
        QPoint(m_tool->width() / 2 - qMin(18, width() / 2), m_tool->height() + 2));
    if (const QScreen* screen = m_tool->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(qBound(area.left(), at.x(), area.right() - width()));
    }
    move(at);
    show();
    raise();
}

bool CBalloonTip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tool) {
        switch (event->type()) {
        case QEvent::Enter:
            if (m_active)
                m_delay.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
        case QEvent::EnabledChange:
            m_delay.stop();
            hide();
            break;
        default:
            break;
        }
    }
    // The tool's events are only watched and still reach it.
    return QWidget::eventFilter(watched, event);
}

void CBalloonTip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTipBackground);
    painter.drawPath(BalloonPath(QSizeF(size()), qMin(18, width() / 2)));
    painter.setPen(kTipText);
    painter.setFont(font());
    painter.drawText(QRect(kPadding, kStemHeight + kPadding - 1, width() - 2 * kPadding,
                           height() - kStemHeight - 2 * kPadding + 2),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

} // namespace patchwell
