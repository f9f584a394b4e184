#pragma once

#include <QProxyStyle>

namespace patchwell {

// The application's style with its sizes (indicators, scroll bars, icons, margins) taken
// at a zoom, for a window drawn smaller than designed: its check boxes and radio buttons
// shrink with their text instead of pushing it out of the control. Lines keep their width.
class ZoomedStyle final : public QProxyStyle
{
    Q_OBJECT
public:
    ZoomedStyle();

    void SetZoom(qreal zoom) { m_zoom = zoom; }
    qreal Zoom() const { return m_zoom; }

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

private:
    qreal m_zoom = 1.0;
};

} // namespace patchwell
