// The window at every zoom a screen may force on it: no control covers another, none
// leaves the window. The screens are set up in LayoutTestMain.cpp.
#include "LayoutScreens.h"
#include "UiTestSupport.h"
#include "ui/CSortListCtrl.h"
#include "ui/ResourceIds.h"

#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Every control of the window, shown as a run and the import strip would show it.
std::vector<QWidget*> ShownControls(CPatchwellDlg& dialog)
{
    std::vector<QWidget*> controls;
    for (int id : {kIdProgress, kIdStatus, kIdProgressText, kIdLoadingLabel, kIdImportPath,
                   kIdBrowse, kIdLoad, kIdSelectFileLabel})
        dialog.GetDlgItem(id)->show();
    QWidget* client = dialog.m_listPatches->parentWidget();
    for (QWidget* child : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            controls.push_back(child);
    }
    return controls;
}

// The frame and the banner lie under the controls drawn on them, as designed.
bool IsBackdrop(CPatchwellDlg& dialog, QWidget* widget)
{
    return widget == dialog.GetDlgItem(kIdBanner) || widget == dialog.GetDlgItem(kIdGroupDatabase);
}

QString Name(QWidget* widget)
{
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    return u"%1 \"%2\" %3,%4 %5x%6"_s.arg(widget->objectName(), text)
        .arg(widget->x())
        .arg(widget->y())
        .arg(widget->width())
        .arg(widget->height());
}

} // namespace

TEST(Layout, NoControlCoversAnotherOrLeavesTheWindowAtAnyScale)
{
    QTemporaryDir folder;
    const QPoint cursor = QCursor::pos();
    int swept = 0;
    for (const test::LayoutScreen& wanted : test::kLayoutScreens) {
        const QString name = test::LayoutScreenName(wanted);
        SCOPED_TRACE(name.toStdString());
        QScreen* screen = nullptr;
        for (QScreen* candidate : QGuiApplication::screens()) {
            if (candidate->name() == name)
                screen = candidate;
        }
        ASSERT_NE(screen, nullptr);
        // The scale is the screen's: its logical size is its pixels divided by it.
        EXPECT_NEAR(screen->geometry().width(), wanted.width / wanted.scale, 1);
        QCursor::setPos(screen->availableGeometry().center());

        CPatchwellDlg dialog(test::TemporarySettings(folder));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_EQ(dialog.screen(), screen);
        EXPECT_TRUE(screen->availableGeometry().contains(dialog.frameGeometry()));

        const std::vector<QWidget*> controls = ShownControls(dialog);
        ASSERT_GT(controls.size(), 20u);
        const QRect window = dialog.m_listPatches->parentWidget()->rect();
        for (std::size_t i = 0; i < controls.size(); ++i) {
            QWidget* a = controls[i];
            EXPECT_TRUE(window.contains(a->geometry())) << Name(a).toStdString();
            if (IsBackdrop(dialog, a))
                continue;
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                QWidget* b = controls[j];
                if (!IsBackdrop(dialog, b)) {
                    EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                        << Name(a).toStdString() << " covers " << Name(b).toStdString();
                }
            }
        }
        // What a control inside the frame shows stays inside it.
        const QRect frame = dialog.GetDlgItem(kIdGroupDatabase)->geometry();
        for (int id : {kIdLoadFromDb, kIdImportDb, kIdThirdParty, kIdDownloadPatches, kIdImportPath,
                       kIdBrowse, kIdLoad, kIdSelectFileLabel})
            EXPECT_TRUE(frame.contains(dialog.GetDlgItem(id)->geometry()))
                << Name(dialog.GetDlgItem(id)).toStdString();
        ++swept;
    }
    EXPECT_EQ(swept, 10);
    QCursor::setPos(cursor);
}
