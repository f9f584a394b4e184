#include "ui/CLastRunDlg.h"

#include "ui/LastRunFailures.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {
constexpr int kVisibleRows = 8;
constexpr int kNameChars = 32;
constexpr int kReasonChars = 56;
} // namespace

CLastRunDlg::CLastRunDlg(const LastRunFailures& run, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf16(kTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* whole = new QVBoxLayout(this);
    const auto failures = run.Failures();
    QString heading;
    if (!run.Ran())
        heading = u"No download has run since the program started."_s;
    else if (failures.empty())
        heading = u"Every package of the last run is in place."_s;
    else
        heading = failures.size() == 1
                      ? u"1 package of the last run failed:"_s
                      : u"%1 packages of the last run failed:"_s.arg(failures.size());
    auto* label = new QLabel(heading, this);
    label->setTextFormat(Qt::PlainText);
    whole->addWidget(label);

    m_list = new QTreeWidget(this);
    m_list->setAccessibleName(u"Failed packages"_s);
    m_list->setHeaderLabels({u"Package"_s, u"Reason"_s});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setWordWrap(false);
    for (const LastRunFailures::Failure& failure : failures) {
        auto* item = new QTreeWidgetItem(m_list, {failure.package, failure.reason});
        item->setToolTip(1, failure.reason);
    }
    const int charWidth = fontMetrics().averageCharWidth();
    m_list->setColumnWidth(0, kNameChars * charWidth);
    m_list->header()->setStretchLastSection(true);
    m_list->setMinimumSize((kNameChars + kReasonChars) * charWidth,
                           kVisibleRows * fontMetrics().lineSpacing() +
                               m_list->header()->sizeHint().height());
    m_list->setVisible(!failures.empty());
    whole->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    whole->addWidget(buttons);
}

} // namespace patchwell
