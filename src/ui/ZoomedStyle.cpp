/*
 * Scales a chosen set of the base style's pixel sizes by the current zoom and hands the others
 * through unchanged.
 */
#include "ui/ZoomedStyle.h"

#include <QApplication>

#include <algorithm>

namespace patchwell {

// Passing the name makes the proxy create a base style of its own; a style passed by pointer would
// become the proxy's property.
ZoomedStyle::ZoomedStyle() : QProxyStyle(QApplication::style()->name()) {}

int ZoomedStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                             const QWidget* widget) const
{
    const int size = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
    case PM_ScrollBarExtent:
    case PM_ScrollBarSliderMin:
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
    case PM_ListViewIconSize:
    case PM_HeaderMargin:
    case PM_HeaderMarkSize:
    case PM_ButtonMargin:
    case PM_MenuButtonIndicator:
    case PM_LayoutLeftMargin:
    case PM_LayoutTopMargin:
    case PM_LayoutRightMargin:
    case PM_LayoutBottomMargin:
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing:
        // At zoom 0.25 a size of 16 becomes 4, while 1 would round to 0 and is held at 1.
        return size > 0 ? std::max(1, qRound(size * m_zoom)) : size;
    default:
        return size;
    }
}

} // namespace patchwell
