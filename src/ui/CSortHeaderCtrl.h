#pragma once

#include <QHeaderView>

namespace patchwell {

// The column header of the patch list. It draws as a plain header: clicks are the list's
// business, and no sort indicator is shown.
class CSortHeaderCtrl final : public QHeaderView
{
    Q_OBJECT
public:
    explicit CSortHeaderCtrl(QWidget* parent = nullptr);

    int m_sortColumn = -1;
    int m_sortAscending = 1;
};

} // namespace patchwell
