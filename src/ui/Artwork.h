#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace patchwell {

// The program's pictures, drawn with QPainter at the device pixel ratio asked for, so
// they stay sharp on high-density screens. Identifiers are those of ResourceIds.h.
class Artwork
{
public:
    // Logical size of a bitmap or icon resource; empty for an unknown identifier.
    static QSize ResourceSize(int resourceId);

    // A hover-button strip (three frames: normal, pressed, hover) or the banner; zoom
    // scales its logical size (the window drawn smaller to fit a small screen).
    static QPixmap Bitmap(int resourceId, qreal devicePixelRatio = 1.0, qreal zoom = 1.0);

    // The application icon at every size the program ships.
    static QIcon ApplicationIcon();
    static QPixmap ApplicationIconPixmap(int size, qreal devicePixelRatio = 1.0);

    // The row marks of the list's column 4 (icons 135 and 136).
    static QIcon RowMarkIcon(int resourceId);
    static QPixmap RowMarkPixmap(int resourceId, qreal devicePixelRatio = 1.0);
};

} // namespace patchwell
