/*
 * Paints the program's banner, button strips and icons with QPainter, so they can be made at
 * whatever pixel density is asked for. Bitmap picks the painting function by resource id, and
 * ResourceSize gives the logical size that this function draws to. Button pictures are strips of
 * three frames side by side, whose order is shared by the Frame values and the colour tables.
 * Drawing is done in logical coordinates on a canvas that carries the device pixel ratio, so
 * positions below do not mention the density.
 */
#include "ui/Artwork.h"

#include "ui/ResourceIds.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {

// The house colours.
const QColor kSlateDeep(0x16, 0x20, 0x2B);
const QColor kSlate(0x22, 0x33, 0x44);
const QColor kSlateLight(0x2C, 0x42, 0x57);
const QColor kTeal(0x17, 0xA2, 0x9B);
const QColor kTealDark(0x0F, 0x7C, 0x77);
const QColor kTealBright(0x2C, 0xC4, 0xBB);
const QColor kInk(0x2B, 0x3A, 0x4A);
const QColor kMist(0x9F, 0xB4, 0xC7);

// Divides the strips into cells and sizes the colour tables, so a new frame also needs wider
// strips in ResourceSize and another colour in each row.
constexpr int kFrames = 3;
// The values are both the cell's position from the left and the index into ButtonLook; pressed
// comes before hover.
enum Frame { Normal = 0, Pressed = 1, Hover = 2 };

// Allocates physical pixels but lets the painter work in logical ones: 300 by 30 at a ratio of 2
// is 600 by 60 pixels, still drawn as 300 by 30. The fill is needed because a new pixmap's content
// is undefined.
QPixmap NewCanvas(QSize size, qreal dpr)
{
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Sizes are in logical pixels, not points, so the text keeps its proportion to the artwork
// whatever the screen's DPI. Qt takes whole pixels here, so 10.5 becomes 11. The style hint guides
// the substitute if the family is not installed.
QFont ArtFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font(u"DejaVu Sans"_s);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// A shield with a downward arrow: the mark of the product.
QPainterPath ShieldPath(const QRectF& box)
{
    // Makes the outline alone; PaintLogo lays the arrow over it. All points are fractions of the
    // box, running clockwise from the top centre: shoulders at 12% of the height, straight sides
    // down to 45%, then a curve to the tip. The left half mirrors the right, with x fractions
    // adding up to 1 (0.78 and 0.22), so a change to one side needs its counterpart.
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal x = box.left();
    const qreal y = box.top();
    QPainterPath path;
    path.moveTo(x + w * 0.5, y);
    path.cubicTo(x + w * 0.70, y + h * 0.10, x + w * 0.86, y + h * 0.12, x + w, y + h * 0.12);
    path.lineTo(x + w, y + h * 0.45);
    path.cubicTo(x + w, y + h * 0.74, x + w * 0.78, y + h * 0.90, x + w * 0.5, y + h);
    path.cubicTo(x + w * 0.22, y + h * 0.90, x, y + h * 0.74, x, y + h * 0.45);
    path.lineTo(x, y + h * 0.12);
    path.cubicTo(x + w * 0.14, y + h * 0.12, x + w * 0.30, y + h * 0.10, x + w * 0.5, y);
    path.closeSubpath();
    return path;
}

// The shaft takes the middle 28% of the width and the upper half of the height; the head spreads
// from 6% to 94% and ends in a tip at the bottom centre. Shared by the logo and the download
// glyph.
QPainterPath ArrowPath(const QRectF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal x = box.left();
    const qreal y = box.top();
    QPainterPath path;
    path.moveTo(x + w * 0.36, y);
    path.lineTo(x + w * 0.64, y);
    path.lineTo(x + w * 0.64, y + h * 0.50);
    path.lineTo(x + w * 0.94, y + h * 0.50);
    path.lineTo(x + w * 0.5, y + h);
    path.lineTo(x + w * 0.06, y + h * 0.50);
    path.lineTo(x + w * 0.36, y + h * 0.50);
    path.closeSubpath();
    return path;
}

// The logo tile: teal-to-blue rounded square, white shield, teal arrow.
void PaintLogo(QPainter& painter, const QRectF& box)
{
    // All measures derive from the width, heights included, so the box has to be square. The
    // painter is left without a pen and with a changed brush; callers set their own afterwards.
    const qreal s = box.width();
    QLinearGradient tile(box.topLeft(), box.bottomRight());
    tile.setColorAt(0.0, kTealBright);
    tile.setColorAt(0.55, kTeal);
    tile.setColorAt(1.0, QColor(0x1D, 0x4F, 0x7C));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(box, s * 0.22, s * 0.22);

    // A soft highlight on the upper half gives the tile some depth.
    QLinearGradient gloss(box.topLeft(), QPointF(box.left(), box.center().y()));
    // The gradient ends at mid-height and Qt continues its last colour, here fully transparent, so
    // the whole tile can be painted over without altering the lower half.
    gloss.setColorAt(0.0, QColor(255, 255, 255, 60));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setBrush(gloss);
    painter.drawRoundedRect(box, s * 0.22, s * 0.22);

    // Centred both ways: 0.22 + 0.56 + 0.22 across and 0.16 + 0.68 + 0.16 down.
    const QRectF shieldBox(box.left() + s * 0.22, box.top() + s * 0.16, s * 0.56, s * 0.68);
    painter.setBrush(Qt::white);
    painter.drawPath(ShieldPath(shieldBox));

    // Centred across but slightly high, with 0.29 above and 0.35 below, since the shield narrows
    // towards its tip.
    const QRectF arrowBox(box.left() + s * 0.34, box.top() + s * 0.29, s * 0.32, s * 0.36);
    painter.setBrush(kTealDark);
    painter.drawPath(ArrowPath(arrowBox));
}

// Positions are fixed numbers that suit the 1064 by 48 size from ResourceSize; a new size there
// means revising them here.
QPixmap Banner(qreal dpr)
{
    const QSize size = Artwork::ResourceSize(kBitmapBanner);
    QPixmap pixmap = NewCanvas(size, dpr);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF all(QPointF(0, 0), QSizeF(size));
    QLinearGradient ground(all.topLeft(), all.topRight());
    ground.setColorAt(0.0, kSlateDeep);
    ground.setColorAt(0.45, kSlate);
    ground.setColorAt(1.0, kSlateLight);
    painter.fillRect(all, ground);

    // Faint diagonal bands on the right, behind the window buttons.
    painter.setPen(Qt::NoPen);
    // Six bands, 24 wide and 64 apart, each leaning 40 to the right from bottom to top. The first
    // starts at x 560, and the last reaches 944 at the top (880 + 64). Their opacity alternates
    // between 6 and 10 out of 255.
    for (int i = 0; i < 6; ++i) {
        QPainterPath band;
        const qreal x0 = 560 + i * 64;
        band.moveTo(x0, size.height());
        band.lineTo(x0 + 40, 0);
        band.lineTo(x0 + 64, 0);
        band.lineTo(x0 + 24, size.height());
        band.closeSubpath();
        painter.setBrush(QColor(255, 255, 255, 6 + (i % 2) * 4));
        painter.drawPath(band);
    }

    // 32 high in a banner of 48 leaves 8 above and below.
    PaintLogo(painter, QRectF(12, 8, 32, 32));

    painter.setPen(Qt::white);
    painter.setFont(ArtFont(19, QFont::Bold));
    // With a point, drawText takes y as the baseline, not as the top of the text.
    painter.drawText(QPointF(54, 25), u"Patchwell"_s);
    painter.setPen(kMist);
    painter.setFont(ArtFont(10.5, QFont::Normal));
    painter.drawText(QPointF(55, 39), u"OFFLINE PATCH DOWNLOADER"_s);

    // Accent rule along the bottom edge.
    QLinearGradient rule(all.topLeft(), all.topRight());
    rule.setColorAt(0.0, kTealBright);
    rule.setColorAt(0.5, kTeal);
    // The same teal at an opacity of 40, so the rule fades out to the right.
    rule.setColorAt(1.0, QColor(kTeal.red(), kTeal.green(), kTeal.blue(), 40));
    painter.fillRect(QRectF(0, size.height() - 2, size.width(), 2), rule);
    return pixmap;
}

enum class Glyph { None, Download, Pause, Resume, Cancel };

// Paints into the box in one colour. The fixed insets and corner radii are meant for the 10 by 10
// box WordStrip passes. Save and restore keep the pen and brush changes from reaching the caller.
void PaintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    switch (glyph) {
    case Glyph::Download: {
        // In a box 10 high the arrow takes 7.2 and the bar at the bottom 1.6, leaving a gap of 1.2
        // between them.
        painter.drawPath(
            ArrowPath(QRectF(box.left() + 1, box.top(), box.width() - 2, box.height() * 0.72)));
        painter.drawRoundedRect(QRectF(box.left(), box.bottom() - 1.6, box.width(), 1.6), 0.8, 0.8);
        break;
    }
    case Glyph::Pause: {
        // In a box 10 wide this gives two bars of 3.2, each 0.8 from its edge, with a gap of 2.
        const qreal bar = box.width() * 0.32;
        painter.drawRoundedRect(
            QRectF(box.left() + box.width() * 0.08, box.top(), bar, box.height()), 1, 1);
        painter.drawRoundedRect(
            QRectF(box.right() - box.width() * 0.08 - bar, box.top(), bar, box.height()), 1, 1);
        break;
    }
    case Glyph::Resume: {
        QPainterPath play;
        play.moveTo(box.left() + box.width() * 0.12, box.top());
        play.lineTo(box.right() - box.width() * 0.02, box.center().y());
        play.lineTo(box.left() + box.width() * 0.12, box.bottom());
        play.closeSubpath();
        painter.drawPath(play);
        break;
    }
    case Glyph::Cancel: {
        // The cross is stroked, not filled, so it swaps the brush for a pen. The inset of 1.5
        // keeps the round caps, which reach 0.95 beyond the line ends, inside the box.
        QPen pen(colour, 1.9, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF cross = box.adjusted(1.5, 1.5, -1.5, -1.5);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
        break;
    }
    case Glyph::None:
        break;
    }
    painter.restore();
}

// The colours of a button for its three states, each array indexed by Frame. Top and bottom are
// the ends of the face's vertical gradient; text also colours the glyph.
struct ButtonLook
{
    std::array<QColor, kFrames> top;
    std::array<QColor, kFrames> bottom;
    std::array<QColor, kFrames> border;
    std::array<QColor, kFrames> text;
};

// Rows are top, bottom, border and text; columns are normal, pressed and hover, as in Frame. In
// Qt, darker(115) divides the brightness by 1.15, so larger numbers give darker colours.
ButtonLook PrimaryLook()
{
    return {{kTeal, kTealDark.darker(115), kTealBright},
            {kTealDark, kTealDark.darker(135), kTeal},
            {kTealDark.darker(120), kTealDark.darker(150), kTealDark},
            {Qt::white, QColor(0xE6, 0xF4, 0xF3), Qt::white}};
}

// Hover is lighter than normal and pressed is darker, in the face as well as the border.
ButtonLook SecondaryLook()
{
    return {{kSlateLight, kSlateDeep, QColor(0x3A, 0x55, 0x6E)},
            {kSlate, kSlateDeep.darker(110), kSlateLight},
            {kSlateDeep, kSlateDeep.darker(140), kSlate},
            {Qt::white, QColor(0xD8, 0xE2, 0xEC), Qt::white}};
}

// A light face with dark lettering, the reverse of the other two looks.
ButtonLook QuietLook()
{
    return {{QColor(0xFF, 0xFF, 0xFF), QColor(0xE2, 0xE8, 0xEE), QColor(0xF5, 0xF8, 0xFA)},
            {QColor(0xF1, 0xF4, 0xF7), QColor(0xEA, 0xEF, 0xF3), QColor(0xE9, 0xEF, 0xF4)},
            {QColor(0xB9, 0xC5, 0xD0), QColor(0x93, 0xA3, 0xB3), QColor(0x8F, 0xA4, 0xB8)},
            {kInk, kInk, kSlate}};
}

// Draws the same word and glyph three times, once per state, and centres them as one group within
// each cell.
QPixmap WordStrip(int resourceId, const QString& word, Glyph glyph, const ButtonLook& look,
                  qreal dpr)
{
    const QSize size = Artwork::ResourceSize(resourceId);
    // Whole-number division: the strip's width should be a multiple of three, as 300 is, or
    // columns at the right edge stay empty.
    const int frameWidth = size.width() / kFrames;
    QPixmap pixmap = NewCanvas(size, dpr);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = ArtFont(12, QFont::DemiBold);
    const QFontMetricsF metrics(font);

    for (int frame = 0; frame < kFrames; ++frame) {
        const QRectF cell(frame * frameWidth, 0, frameWidth, size.height());
        // The inset leaves room for the border and for the shadow: in a strip 30 high the face
        // ends at 28.5 and its shadow, one lower, at 29.5.
        const QRectF face = cell.adjusted(1.5, 1.5, -1.5, -1.5);
        if (frame != Pressed) {
            // A one-pixel drop shadow under the raised frames.
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x10, 0x20, 0x30, 28));
            painter.drawRoundedRect(face.translated(0, 1), 4, 4);
        }
        QLinearGradient fill(face.topLeft(), face.bottomLeft());
        fill.setColorAt(0.0, look.top[frame]);
        fill.setColorAt(1.0, look.bottom[frame]);
        painter.setPen(QPen(look.border[frame], 1.0));
        painter.setBrush(fill);
        painter.drawRoundedRect(face, 4, 4);

        const qreal glyphSize = glyph == Glyph::None ? 0 : 10;
        const qreal gap = glyph == Glyph::None ? 0 : 7;
        const qreal textWidth = metrics.horizontalAdvance(word);
        const qreal total = glyphSize + gap + textWidth;
        // The pressed frame has no shadow and its content moves one pixel right and down, which
        // together make the button look pushed in.
        const QPointF shift = frame == Pressed ? QPointF(1, 1) : QPointF(0, 0);
        // With a word 53 wide the group is 10 + 7 + 53 = 70, so in the first cell of 100 it starts
        // at 15. Without a glyph both extra widths are 0 and the word alone is centred.
        const qreal left = cell.left() + (cell.width() - total) / 2 + shift.x();
        const qreal middle = cell.center().y() + shift.y();
        PaintGlyph(painter, glyph, QRectF(left, middle - 5, glyphSize, 10), look.text[frame]);
        painter.setFont(font);
        painter.setPen(look.text[frame]);
        // Puts the middle of the font's height on the cell's middle: with an ascent of 11 and a
        // descent of 3 the baseline lies 4 below it, and the text reaches 7 either way.
        const qreal baseline = middle + (metrics.ascent() - metrics.descent()) / 2;
        painter.drawText(QPointF(left + glyphSize + gap, baseline), word);
    }
    return pixmap;
}

enum class BannerGlyph { Close, Minimize, Help };

// Draws the small window buttons, again with one cell per state. The normal frame has no plate
// behind the sign, so the banner shows through the transparent pixels.
QPixmap BannerStrip(int resourceId, BannerGlyph glyph, qreal dpr)
{
    const QSize size = Artwork::ResourceSize(resourceId);
    const int frameWidth = size.width() / kFrames;
    QPixmap pixmap = NewCanvas(size, dpr);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    for (int frame = 0; frame < kFrames; ++frame) {
        const QRectF cell(frame * frameWidth, 0, frameWidth, size.height());
        const QColor ink = frame == Normal ? QColor(0xDD, 0xE6, 0xEE) : QColor(Qt::white);
        const QPointF shift = frame == Pressed ? QPointF(0.5, 0.5) : QPointF(0, 0);
        const QPointF centre = cell.center() + shift;

        if (glyph == BannerGlyph::Help) {
            // Cells of 20 by 21 give a radius of 8.5; the 1.5 held back leaves room for the
            // outline and for the half-pixel shift when pressed.
            const qreal radius = qMin(cell.width(), cell.height()) / 2 - 1.5;
            // An outline at rest, a filled disc when hovered or pressed.
            if (frame == Normal) {
                painter.setPen(QPen(ink, 1.4));
                painter.setBrush(Qt::NoBrush);
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(frame == Hover ? kTeal : kTealDark);
            }
            painter.drawEllipse(centre, radius, radius);
            painter.setPen(ink);
            painter.setFont(ArtFont(11, QFont::Bold));
            // Measured from the painter's font, so the font has to be set first.
            const QFontMetricsF metrics(painter.font());
            const QString mark = u"?"_s;
            painter.drawText(QPointF(centre.x() - metrics.horizontalAdvance(mark) / 2,
                                     centre.y() + (metrics.ascent() - metrics.descent()) / 2),
                             mark);
            // The help sign is complete with its disc; the plate and strokes below belong to the
            // other two.
            continue;
        }

        // Close gets an opaque red plate, minimize a faint white one, which is weaker when pressed
        // (22) than when hovered (38).
        if (frame != Normal) {
            QColor back =
                glyph == BannerGlyph::Close ? QColor(0xD9, 0x3A, 0x3A) : QColor(255, 255, 255, 38);
            if (frame == Pressed)
                back = glyph == BannerGlyph::Close ? QColor(0xA8, 0x22, 0x22)
                                                   : QColor(255, 255, 255, 22);
            painter.setPen(Qt::NoPen);
            painter.setBrush(back);
            painter.drawRoundedRect(cell.adjusted(2, 2, -2, -2), 4, 4);
        }
        QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        if (glyph == BannerGlyph::Close) {
            const qreal half = 4.5;
            painter.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
            painter.drawLine(centre + QPointF(half, -half), centre + QPointF(-half, half));
        } else {
            painter.drawLine(centre + QPointF(-5, 0.5), centre + QPointF(5, 0.5));
        }
    }
    return pixmap;
}

} // namespace

// Logical sizes, before any pixel ratio. For the button strips the width covers all three frames:
// 300 means cells of 100, 90 cells of 30 and 60 cells of 20. An unknown id gives an invalid QSize.
QSize Artwork::ResourceSize(int resourceId)
{
    switch (resourceId) {
    case kBitmapBanner:
        return {1064, 48};
    case kBitmapDownload:
    case kBitmapCancel:
    case kBitmapResume:
    case kBitmapPause:
        return {300, 30};
    case kBitmapClose:
    case kBitmapMinimize:
        return {90, 25};
    case kBitmapHelp:
        return {60, 21};
    case kIconRowFailed:
    case kIconRowDownloaded:
        return {24, 24};
    case kIconApplication:
        return {256, 256};
    default:
        return {};
    }
}

QPixmap Artwork::Bitmap(int resourceId, qreal dpr, qreal zoom)
{
    if (!qFuzzyCompare(zoom, 1.0)) {
        // Drawn at the density of both, then taken at the screen's alone: the same
        // picture, as sharp, at the smaller logical size.
        QPixmap drawn = Bitmap(resourceId, dpr * zoom);
        // Changes how the pixels are counted, not the pixels. At dpr 2 and zoom 0.75 a 300 by 30
        // strip is drawn at 1.5, giving 450 by 45 pixels; read at 2 it measures 225 by 22.5.
        drawn.setDevicePixelRatio(dpr);
        return drawn;
    }
    switch (resourceId) {
    case kBitmapBanner:
        return Banner(dpr);
    case kBitmapDownload:
        return WordStrip(resourceId, u"Download"_s, Glyph::Download, PrimaryLook(), dpr);
    case kBitmapPause:
        return WordStrip(resourceId, u"Pause"_s, Glyph::Pause, SecondaryLook(), dpr);
    case kBitmapResume:
        return WordStrip(resourceId, u"Resume"_s, Glyph::Resume, SecondaryLook(), dpr);
    case kBitmapCancel:
        return WordStrip(resourceId, u"Cancel"_s, Glyph::Cancel, QuietLook(), dpr);
    case kBitmapClose:
        return BannerStrip(resourceId, BannerGlyph::Close, dpr);
    case kBitmapMinimize:
        return BannerStrip(resourceId, BannerGlyph::Minimize, dpr);
    case kBitmapHelp:
        return BannerStrip(resourceId, BannerGlyph::Help, dpr);
    // A null pixmap; the row marks and the application icon end up here too, as they have
    // functions of their own.
    default:
        return {};
    }
}

QPixmap Artwork::ApplicationIconPixmap(int size, qreal dpr)
{
    QPixmap pixmap = NewCanvas(QSize(size, size), dpr);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Small sizes use the whole square so the mark stays legible.
    const qreal margin = size >= 32 ? size / 16.0 : 0.0;
    PaintLogo(painter, QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    return pixmap;
}

QIcon Artwork::ApplicationIcon()
{
    QIcon icon;
    // Each size is painted afresh instead of being scaled from one picture, so the margin rule
    // applies to each, and QIcon picks the best match when it is shown.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(ApplicationIconPixmap(size));
    return icon;
}

QPixmap Artwork::RowMarkPixmap(int resourceId, qreal dpr)
{
    // Both marks share one size, so either id would do, and an unknown id still gets a canvas of
    // that size.
    const QSize size = ResourceSize(kIconRowDownloaded);
    QPixmap pixmap = NewCanvas(size, dpr);
    // An unknown id yields a fully transparent mark, not a null pixmap.
    if (resourceId != kIconRowFailed && resourceId != kIconRowDownloaded)
        return pixmap;
    const bool downloaded = resourceId == kIconRowDownloaded;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(3, 3, 18, 18);
    const QColor base = downloaded ? QColor(0x2E, 0xA8, 0x5A) : QColor(0xD6, 0x45, 0x41);
    // The bright centre sits at (9, 9), up and to the left of the disc's centre at (12, 12), which
    // makes the disc look rounded. The radius of 14 reaches just past the far edge, about 13.2
    // away.
    QRadialGradient fill(disc.center() - QPointF(3, 3), 14);
    fill.setColorAt(0.0, base.lighter(125));
    fill.setColorAt(1.0, base);
    painter.setPen(QPen(base.darker(125), 1.0));
    painter.setBrush(fill);
    painter.drawEllipse(disc);

    QPen pen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Needed for the tick: drawPath would otherwise fill the open path with the disc's gradient.
    painter.setBrush(Qt::NoBrush);
    if (downloaded) {
        QPainterPath tick;
        tick.moveTo(7.6, 12.4);
        tick.lineTo(10.6, 15.3);
        tick.lineTo(16.4, 9.0);
        painter.drawPath(tick);
    } else {
        // Runs from 8.8 to 15.2 both ways, so the cross is centred on the disc at 12.
        painter.drawLine(QPointF(8.8, 8.8), QPointF(15.2, 15.2));
        painter.drawLine(QPointF(15.2, 8.8), QPointF(8.8, 15.2));
    }
    return pixmap;
}

// Holds the mark at 24 and at 48 physical pixels, so that high-density screens get a drawn picture
// and not an enlarged one.
QIcon Artwork::RowMarkIcon(int resourceId)
{
    QIcon icon;
    icon.addPixmap(RowMarkPixmap(resourceId, 1.0));
    icon.addPixmap(RowMarkPixmap(resourceId, 2.0));
    return icon;
}

} // namespace patchwell
