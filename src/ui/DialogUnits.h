#pragma once

#include <QFont>
#include <QRect>

namespace patchwell {

// Converts dialog-template units to pixels the way Windows does: the base units are the
// average character width and the height of the dialog font; x * baseX / 4, y * baseY / 8.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont& font);
    // The units of font, scaled by zoom: in proportion, not in the steps whole base units
    // would take, so that a window drawn smaller keeps its proportions.
    DialogUnits(const QFont& font, qreal zoom);

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

    int X(int units) const;
    int Y(int units) const;
    QRect MapDialogRect(int x, int y, int width, int height) const;

    // The dialog font: the named family at 8 points where installed, otherwise a close
    // sans-serif with similar metrics; zoom scales the size.
    static QFont DialogFont(const QString& family = QStringLiteral("Verdana"), qreal zoom = 1.0);

private:
    int m_baseX = 0;
    int m_baseY = 0;
    qreal m_zoom = 1.0;
};

} // namespace patchwell
