#pragma once

#include <QDialog>

class QTreeWidget;

namespace patchwell {

class LastRunFailures;

// Each package the last download run could not bring, and why.
class CLastRunDlg final : public QDialog
{
    Q_OBJECT
public:
    static constexpr auto kTitle = u"Last run";

    explicit CLastRunDlg(const LastRunFailures& run, QWidget* parent = nullptr);

    // One row a failed package: its name, its reason.
    QTreeWidget* List() const { return m_list; }

private:
    QTreeWidget* m_list = nullptr;
};

} // namespace patchwell
