/*
 * Turns dialog units into pixels measured from a font, and builds that font. The constructors fix
 * the base units and the zoom; X and Y derive pixels from them, in whole-number arithmetic at zoom
 * 1 and in proportion otherwise.
 */
#include "ui/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {

constexpr qreal kPointSize = 8;

// Windows' MulDiv rounds half away from zero.
int MulDiv(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

} // namespace

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int extent =
        metrics.horizontalAdvance(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"_s);
    // The extent of 52 letters over 26 is twice the average width, so adding 1 and halving rounds
    // it: 364 pixels give 14, then 7; 390 give 15, then 8.
    m_baseX = (extent / 26 + 1) / 2;
    m_baseY = metrics.height();
}

DialogUnits::DialogUnits(const QFont& font, qreal zoom) : DialogUnits(font)
{
    m_zoom = zoom;
}

int DialogUnits::X(int units) const
{
    if (qFuzzyCompare(m_zoom, 1.0))
        return MulDiv(units, m_baseX, 4);
    return qRound(units * m_baseX * m_zoom / 4);
}

int DialogUnits::Y(int units) const
{
    if (qFuzzyCompare(m_zoom, 1.0))
        return MulDiv(units, m_baseY, 8);
    return qRound(units * m_baseY * m_zoom / 8);
}

QRect DialogUnits::MapDialogRect(int x, int y, int width, int height) const
{
    // Sizes are rounded apart from positions: with a base width of 7, x 3 and width 3 give 5 each,
    // while X(6) is 11.
    return QRect(X(x), Y(y), X(width), Y(height));
}

QFont DialogUnits::DialogFont(const QString& family, qreal zoom)
{
    const QStringList installed = QFontDatabase::families();
    QString chosen = u"DejaVu Sans"_s;
    if (installed.contains(family, Qt::CaseInsensitive))
        chosen = family;
    QFont font(chosen);
    font.setPointSizeF(kPointSize * zoom);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace patchwell
