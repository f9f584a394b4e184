#pragma once

#include <QDialog>
#include <QJsonObject>

#include <vector>

class QLabel;
class QTreeWidget;

namespace patchwell {

// The runs history.jsonl keeps, newest first, and for the one chosen each package that
// failed and why: what went wrong last month is still there after the window was closed.
class CLastRunDlg final : public QDialog
{
    Q_OBJECT
public:
    static constexpr auto kTitle = u"Last run";

    explicit CLastRunDlg(const QString& programFolder, QWidget* parent = nullptr);

    // What the view says about the history as a whole.
    QLabel* Heading() const { return m_heading; }
    // One row a run: when it started, what it was, how it ended.
    QTreeWidget* Runs() const { return m_runs; }
    // One row a failure of the chosen run: what failed, and why.
    QTreeWidget* List() const { return m_list; }

private:
    void ShowFailures(int run);

    std::vector<QJsonObject> m_lines; // newest first, as Runs() lists them
    QLabel* m_heading = nullptr;
    QTreeWidget* m_runs = nullptr;
    QLabel* m_failuresHeading = nullptr;
    QTreeWidget* m_list = nullptr;
};

} // namespace patchwell
