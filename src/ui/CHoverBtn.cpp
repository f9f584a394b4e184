/*
 * Paints a button from a strip of three equal frames. The enter, leave and change events keep
 * m_bHover, CurrentFrame picks a frame from it and the pressed state, and paintEvent cuts that
 * frame out of m_strip, or draws a cached greyed copy while disabled. A strip set by identifier is
 * made again when the zoom or the pixel ratio changes; one given as a pixmap is not.
 */
#include "ui/CHoverBtn.h"

#include "ui/Artwork.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionFocusRect>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
constexpr int kFramesPerStrip = 3;
}

CHoverBtn::CHoverBtn(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, false);
}

bool CHoverBtn::SetStripBitmap(int resourceId)
{
    m_stripId = resourceId;
    ApplyStrip(Artwork::Bitmap(resourceId, devicePixelRatioF(), m_zoom));
    return true;
}

void CHoverBtn::SetZoom(qreal zoom)
{
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    // A strip given as a pixmap has no identifier to be made again from, so it keeps its size.
    if (m_stripId != 0)
        SetStripBitmap(m_stripId);
}

bool CHoverBtn::SetStripBitmap(const QPixmap& strip)
{
    m_stripId = 0;
    ApplyStrip(strip);
    return true;
}

void CHoverBtn::ApplyStrip(const QPixmap& strip)
{
    m_strip = strip;
    m_disabledFrame = {};
    const QSize logical = m_strip.deviceIndependentSize().toSize();
    // Whole division: a strip 152 wide gives frames of 50, and its last 2 columns are not drawn.
    m_frameWidth = logical.width() / kFramesPerStrip;
    m_frameHeight = logical.height();
    resize(m_frameWidth, m_frameHeight);
    raise();
    update();
}

CHoverBtn::Frame CHoverBtn::CurrentFrame() const
{
    if (!isEnabled())
        return NormalFrame;
    if (isDown())
        return PressedFrame;
    return m_bHover ? HoverFrame : NormalFrame;
}

QSize CHoverBtn::sizeHint() const
{
    return {m_frameWidth, m_frameHeight};
}

void CHoverBtn::paintEvent(QPaintEvent*)
{
    // The ratio may have changed since the strip was made. Only the pixels are replaced: the frame
    // size is logical and stays.
    if (m_stripId != 0 && !qFuzzyCompare(m_strip.devicePixelRatio(), devicePixelRatioF())) {
        m_strip = Artwork::Bitmap(m_stripId, devicePixelRatioF(), m_zoom);
        m_disabledFrame = {};
    }
    if (m_strip.isNull() || m_frameWidth <= 0)
        return;
    const qreal ratio = m_strip.devicePixelRatio();
    const QRectF target(0, 0, m_frameWidth, m_frameHeight);
    QPainter painter(this);
    if (!isEnabled()) {
        painter.drawPixmap(target.topLeft(), DisabledFrame());
        return;
    }
    // The source counts the pixmap's own pixels, the target logical ones: the hover frame (2), 50
    // wide at ratio 2, starts at 200 and is 100 wide.
    const QRectF source(CurrentFrame() * m_frameWidth * ratio, 0, m_frameWidth * ratio,
                        m_frameHeight * ratio);
    painter.drawPixmap(target, m_strip, source);
    // The word is part of the picture, so the keyboard focus needs a mark of its own.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(2, 2, -2, -2);
        option.backgroundColor = palette().color(QPalette::Button);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

QPixmap CHoverBtn::DisabledFrame()
{
    // The normal frame greyed the way the style greys a disabled icon, so the painted
    // buttons match the desktop's other disabled controls.
    if (m_disabledFrame.isNull()) {
        const qreal ratio = m_strip.devicePixelRatio();
        QPixmap normal =
            m_strip.copy(QRectF(0, 0, m_frameWidth * ratio, m_frameHeight * ratio).toAlignedRect());
        normal.setDevicePixelRatio(ratio);
        QStyleOption option;
        option.initFrom(this);
        m_disabledFrame = style()->generatedIconPixmap(QIcon::Disabled, normal, &option);
        // paintEvent draws this at a point, so its size on screen comes from its ratio.
        m_disabledFrame.setDevicePixelRatio(ratio);
    }
    return m_disabledFrame;
}

void CHoverBtn::enterEvent(QEnterEvent* event)
{
    if (isEnabled() && !m_bHover) {
        m_bHover = true;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void CHoverBtn::leaveEvent(QEvent* event)
{
    if (m_bHover) {
        m_bHover = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void CHoverBtn::changeEvent(QEvent* event)
{
    // Otherwise a button disabled under the mouse could still look hovered when enabled again.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_bHover = false;
    // The greyed frame depends on both; DisabledFrame makes it anew when next needed.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        m_disabledFrame = {};
    QAbstractButton::changeEvent(event);
}

} // namespace patchwell
