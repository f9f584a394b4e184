#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace patchwell {

// A push button that shows one frame of a three-frame strip: normal, pressed, or the
// mouse resting on it; disabled, the normal frame greyed. The word on the button is part of the
// picture; the button's text is its state (Pause/Resume) and, with the accessible name, what
// assistive tools read.
class CHoverBtn final : public QAbstractButton
{
    Q_OBJECT
public:
    enum Frame { NormalFrame = 0, PressedFrame = 1, HoverFrame = 2 };

    explicit CHoverBtn(QWidget* parent = nullptr);

    // Takes one of the program's strips and sizes the button to one frame, keeping its
    // position and raising it above its siblings (the banner).
    bool SetStripBitmap(int resourceId);
    // The same with a strip given directly.
    bool SetStripBitmap(const QPixmap& strip);

    // Draws the strips at this fraction of their size from now on (1: as designed).
    void SetZoom(qreal zoom);
    qreal Zoom() const { return m_zoom; }

    int StripId() const { return m_stripId; }
    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }
    bool IsHover() const { return m_bHover; }
    // The frame the next paint shows.
    Frame CurrentFrame() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyStrip(const QPixmap& strip);
    QPixmap DisabledFrame();

    bool m_bHover = false;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    QPixmap m_strip;
    QPixmap m_disabledFrame; // made on first need
    int m_stripId = 0;
    qreal m_zoom = 1.0;
};

} // namespace patchwell
