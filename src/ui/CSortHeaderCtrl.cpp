/*
 * Sets up the column header so that clicks are signalled, widths stay as set or dragged, and
 * zero-width columns are possible.
 */
#include "ui/CSortHeaderCtrl.h"

namespace patchwell {

CSortHeaderCtrl::CSortHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSortIndicatorShown(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumSectionSize(0);
    setSectionResizeMode(QHeaderView::Interactive);
}

} // namespace patchwell
