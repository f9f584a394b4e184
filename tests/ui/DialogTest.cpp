#include "TestSupport.h"
#include "UiTestSupport.h"

#include "engine/PatchEngine.h"

#include "ui/CBalloonTip.h"
#include "ui/CHoverBtn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogUnits.h"
#include "ui/ResourceIds.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

class DialogTest : public test::ShownDialogTest
{
protected:
    // Returns the plain widget so that one lookup serves every control kind; tests that need
    // button or label properties cast the result themselves.
    QWidget* Item(int id) { return m_dialog->GetDlgItem(id); }

    // Answers the next modal window with `what` once it is up.
    void WhenModal(std::function<void(QWidget*)> what)
    {
        // The zero timer only fires once an event loop runs, which is normally the nested loop of
        // the modal window the caller is about to open. So this must be called before that window
        // opens. The callback is copied into the timer, but anything it captured by reference must
        // still be alive when it fires. Using the dialog as context cancels the call if the dialog
        // is destroyed first.
        QTimer::singleShot(0, m_dialog.get(), [what] {
            // If no modal window appears before the wait times out, the expectation fails and the
            // callback is skipped rather than handed a null widget.
            EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget(); }));
            if (QWidget* modal = QApplication::activeModalWidget())
                what(modal);
        });
    }
};

} // namespace

TEST_F(DialogTest, InitialState)
{
    EXPECT_EQ(m_dialog->windowTitle(), u"VmOsDownloader"_s);
    EXPECT_TRUE(m_dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(m_dialog->windowIcon().isNull());

    // One row per control. The id is also streamed into the failure message, since a loop would
    // otherwise not tell which control was wrong.
    struct Expected
    {
        int id;
        bool visible;
        bool enabled;
        QString text;
    };
    const Expected controls[] = {
        {kIdOk, false, true, u"OK"_s},
        {kIdCancel, true, true, u"Cancel"_s},
        {kIdLoadFromDb, true, true, u"Load From DB"_s},
        {kIdImportDb, true, true, u"Import DB"_s},
        {kIdThirdParty, true, true, u"Third Party"_s},
        {kIdDownloadPatches, true, true, u"Download Patches"_s},
        {kIdDownload, true, false, u"Download"_s},
        {kIdPause, true, false, u"Pause"_s},
        {kIdClose, true, true, u"X"_s},
        {kIdMinimize, true, true, u"-"_s},
        {kIdHelp, true, true, u"Button1"_s},
        {kIdSelectAll, true, false, u"Select All"_s},
        {kIdBrowse, false, true, u"..."_s},
        {kIdLoad, false, true, u"Load"_s},
    };
    for (const Expected& expected : controls) {
        // The common button base lets push buttons, check boxes and radio buttons share one table.
        // The assertion on the cast stops the test before a null pointer is used.
        auto* button = qobject_cast<QAbstractButton*>(Item(expected.id));
        ASSERT_NE(button, nullptr) << expected.id;
        EXPECT_EQ(button->isVisible(), expected.visible) << expected.id;
        EXPECT_EQ(button->isEnabled(), expected.enabled) << expected.id;
        EXPECT_EQ(button->text(), expected.text) << expected.id;
        EXPECT_FALSE(button->isChecked()) << expected.id;
    }
    const Expected labels[] = {
        {kIdLoadingLabel, false, true, u"Loading database please wait..."_s},
        {kIdSelectFileLabel, false, true, u"Please select file :"_s},
        {kIdOsVersionLabel, true, true, u"Os Version"_s},
        {kIdOsBitLabel, true, true, u"Os Bit"_s},
        {kIdStatus, true, true, u""_s},
        {kIdProgressText, true, true, u""_s},
    };
    for (const Expected& expected : labels) {
        auto* label = qobject_cast<QLabel*>(Item(expected.id));
        ASSERT_NE(label, nullptr) << expected.id;
        EXPECT_EQ(label->isVisible(), expected.visible) << expected.id;
        EXPECT_EQ(label->text(), expected.text) << expected.id;
    }
    EXPECT_FALSE(m_dialog->m_progress->isVisible());
    EXPECT_FALSE(m_dialog->m_editImportPath->isVisible());
    EXPECT_FALSE(m_dialog->m_comboOsBit->isEnabled());
    EXPECT_FALSE(m_dialog->m_comboOsVersion->isEnabled());
    EXPECT_TRUE(m_dialog->m_comboOsBit->isEditable());
    EXPECT_FALSE(m_dialog->m_editSearch->isEnabled());
    EXPECT_EQ(m_dialog->m_editSearch->placeholderText(), u"Search..."_s);
    EXPECT_EQ(m_dialog->m_listPatches->GetItemCount(), 0);
    // The count includes columns that are hidden from the user; the tab order test below checks
    // that columns 9 and 10 are hidden.
    EXPECT_EQ(m_dialog->m_listPatches->m_columnCount, 11);
    EXPECT_TRUE(m_dialog->m_listPatches->isEnabled());

    // The white surface.
    const QImage surface = m_dialog->grab().toImage();
    // The sample point lies just outside the group box, 20 pixels left of its right edge and 10
    // below its bottom, so it hits the dialog's own background. For a group whose bottom() is 90,
    // the pixel read is at y 100.
    const QRect group = Item(kIdGroupDatabase)->geometry();
    EXPECT_EQ(surface.pixelColor(group.right() - 20, group.bottom() + 10), QColor(Qt::white));
}

TEST_F(DialogTest, TheComboBoxesKeepExactlyWhatIsTyped)
{
    for (QComboBox* combo : {m_dialog->m_comboOsBit, m_dialog->m_comboOsVersion}) {
        combo->addItems({u"All"_s, u"WIN10_22H2"_s, u"X64"_s, u"X86"_s});
        combo->setEnabled(true);
        combo->setFocus();
        // Each text is a prefix of a list entry: X of X64 and X86, WIN of WIN10_22H2, and a of All
        // when case is ignored. An editable combo box with Qt's default inline completion would
        // fill in the rest and select it, which both expectations below rule out.
        for (const QString& typed : {u"X"_s, u"WIN"_s, u"a"_s}) {
            // Without clearing, the second round would be typed after the first and give XWIN.
            combo->clearEditText();
            QTest::keyClicks(combo->lineEdit(), typed);
            EXPECT_EQ(combo->currentText(), typed);
            EXPECT_FALSE(combo->lineEdit()->hasSelectedText()) << typed.toStdString();
        }
    }
}

TEST_F(DialogTest, ControlsSitWhereTheTemplatePutsThem)
{
    // Built from the dialog's own font because dialog units scale with font size; another font
    // would yield other pixel positions.
    const DialogUnits units(m_dialog->font());
    struct Place
    {
        int id;
        QRect units;
    };
    // The rectangles are x, y, width and height in dialog units, not pixels; the loop converts
    // them before comparing.
    const Place places[] = {
        {kIdList, {5, 99, 594, 306}},        {kIdSearch, {481, 82, 118, 14}},
        {kIdLoadFromDb, {9, 49, 62, 10}},    {kIdDownloadPatches, {196, 49, 69, 10}},
        {kIdStatus, {6, 412, 141, 8}},       {kIdProgress, {5, 424, 246, 8}},
        {kIdImportPath, {369, 48, 161, 14}},
    };
    for (const Place& place : places) {
        EXPECT_EQ(Item(place.id)->geometry(),
                  units.MapDialogRect(place.units.x(), place.units.y(), place.units.width(),
                                      place.units.height()))
            << place.id;
    }
    // Hover buttons keep their template position but take one frame's size.
    EXPECT_EQ(Item(kIdDownload)->geometry(), QRect(units.X(265), units.Y(415), 100, 30));
    EXPECT_EQ(Item(kIdClose)->geometry(), QRect(units.X(585), units.Y(5), 30, 25));
    EXPECT_EQ(Item(kIdHelp)->geometry(), QRect(units.X(550), units.Y(7), 20, 21));
    // A fixed-size window: the template's client area and a one-pixel border.
    EXPECT_EQ(m_dialog->size(), QSize(units.X(604) + 2, units.Y(442) + 2));
    // Equal minimum and maximum sizes are what stop the user or the layout from resizing the
    // window.
    EXPECT_EQ(m_dialog->minimumSize(), m_dialog->maximumSize());
    // In the usual dialog unit scheme a horizontal unit is a quarter of the base width and a
    // vertical one an eighth of the base height, so values above 4 and 8 mean that a unit covers
    // more than one pixel.
    EXPECT_GT(units.BaseX(), 4);
    EXPECT_GT(units.BaseY(), 8);
}

TEST_F(DialogTest, EnterAndEscapeAreConsumedEverywhere)
{
    // The spies have to exist before any key is sent, because they only count signals emitted
    // after they connect. By default QDialog would turn Enter into a click on the default button
    // and Escape into a rejection.
    QSignalSpy accepted(m_dialog.get(), &QDialog::accepted);
    QSignalSpy rejected(m_dialog.get(), &QDialog::rejected);
    auto* hiddenDefault = qobject_cast<QPushButton*>(Item(kIdOk));
    QSignalSpy okClicks(hiddenDefault, &QAbstractButton::clicked);

    // Give the import strip's buttons focus too: Enter must not press them.
    m_dialog->m_btnLoad->show();
    QSignalSpy loadClicks(m_dialog->m_btnLoad, &QAbstractButton::clicked);
    for (QWidget* target :
         {static_cast<QWidget*>(m_dialog.get()), static_cast<QWidget*>(m_dialog->m_listPatches),
          static_cast<QWidget*>(m_dialog->m_btnLoad)}) {
        // Three targets times three keys gives nine key clicks, covering the window itself, the
        // list and a push button, since each may handle a key before its parent sees it.
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, key);
    }
    // Delivers anything the keys may have queued, so the zero counts below also cover delayed
    // reactions.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(okClicks.count(), 0);
    EXPECT_EQ(loadClicks.count(), 0);
    // Other keys still reach the controls.
    m_dialog->m_btnLoad->setFocus();
    // A push button clicks when Space is released, and keyClick sends both press and release, so
    // exactly one click is expected.
    QTest::keyClick(m_dialog->m_btnLoad, Qt::Key_Space);
    EXPECT_EQ(loadClicks.count(), 1);
}

TEST_F(DialogTest, SystemMenuOpensTheAboutBox)
{
    QMenu* menu = m_dialog->SystemMenu();
    const QList<QAction*> actions = menu->actions();
    // Guards the index below: with fewer than two actions, size() - 2 would be negative.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    QAction* about = actions.last();
    EXPECT_EQ(about->text(), u"&About Patchwell..."_s);

    QString title;
    QStringList texts;
    // Armed before trigger(), because the box holds up the caller until it is answered. Title and
    // label texts are collected first, then OK is clicked to close the box and let trigger()
    // return.
    WhenModal([&](QWidget* box) {
        title = box->windowTitle();
        for (QLabel* label : box->findChildren<QLabel*>())
            texts.append(label->text());
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == u"OK"_s)
                button->click();
        }
    });
    about->trigger();
    EXPECT_EQ(title, u"About Patchwell"_s);
    EXPECT_TRUE(texts.contains(u"Patchwell, Version 1.0"_s));

    // Alt+Space pops the same menu up.
    QTest::keyClick(m_dialog->m_listPatches, Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    menu->close();
}

TEST_F(DialogTest, DragsByTheSurfaceButNotByControls)
{
    const QPoint start = m_dialog->pos();
    QWidget* banner = Item(kIdBanner);
    // The window should move by the difference between the press and move points: (340, 45) minus
    // (300, 20) is (40, 25). The points are local to the banner, which travels with the window, so
    // after the move the release at the same local point lies further along on screen. The
    // expected total therefore also shows that the release adds no movement.
    QTest::mousePress(banner, Qt::LeftButton, {}, QPoint(300, 20));
    QTest::mouseMove(banner, QPoint(340, 45));
    QTest::mouseRelease(banner, Qt::LeftButton, {}, QPoint(340, 45));
    EXPECT_EQ(m_dialog->pos(), start + QPoint(40, 25));

    // A label and a disabled control are surface too.
    const QPoint second = m_dialog->pos();
    QWidget* selectAll = Item(kIdSelectAll); // disabled
    QTest::mousePress(selectAll, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(selectAll, QPoint(15, 5));
    QTest::mouseRelease(selectAll, Qt::LeftButton, {}, QPoint(15, 5));
    EXPECT_EQ(m_dialog->pos(), second + QPoint(10, 0));

    // A press on an active control does not move the window.
    const QPoint third = m_dialog->pos();
    // The viewport, not the list itself, receives mouse events in a Qt scroll area, so the press
    // is sent there.
    QWidget* list = m_dialog->m_listPatches->viewport();
    QTest::mousePress(list, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(list, QPoint(90, 80));
    QTest::mouseRelease(list, Qt::LeftButton, {}, QPoint(90, 80));
    EXPECT_EQ(m_dialog->pos(), third);
}

TEST_F(DialogTest, CloseRequestNeverClosesTheWindowByItself)
{
    // No answer is armed with WhenModal here, so the test also depends on close() returning
    // without waiting for a question.
    m_dialog->m_btnCancel->setEnabled(false);
    m_dialog->close();
    EXPECT_TRUE(m_dialog->isVisible());
}

TEST_F(DialogTest, HoverButtonsAreNamedForAssistiveTools)
{
    struct Name
    {
        int id;
        QString name;
    };
    // Close, Minimize and Help show X, - and Button1 as their text, so their accessible names
    // cannot simply repeat it; the other three do match their text.
    const Name names[] = {{kIdDownload, u"Download"_s}, {kIdPause, u"Pause"_s},
                          {kIdCancel, u"Cancel"_s},     {kIdClose, u"Close"_s},
                          {kIdMinimize, u"Minimize"_s}, {kIdHelp, u"Help"_s}};
    for (const Name& name : names) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Item(name.id));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), name.name) << name.id;
        EXPECT_EQ(accessible->role(), QAccessible::Button) << name.id;
    }
    // Pause speaks its state.
    m_dialog->m_btnPause->setText(u"Resume"_s);
    // Queried again after the text change, so a name fixed once at construction would fail here.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(m_dialog->m_btnPause)->text(QAccessible::Name),
              u"Resume"_s);
}

TEST_F(DialogTest, HelpButtonShowsTheKnowMoreBalloon)
{
    CBalloonTip* tip = m_dialog->m_toolTip;
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->Tool(), m_dialog->m_btnHelp);
    EXPECT_EQ(tip->Text(), u"Know More"_s);
    EXPECT_LE(tip->width(), CBalloonTip::kMaxTipWidth);

    // The event is made by hand and sent straight to the button, so the test does not depend on
    // where the real cursor is. The three points are the local, scene and global positions.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(m_dialog->m_btnHelp, &enter);
    // Showing is waited for, as a tip may appear after a delay, while hiding is checked straight
    // after the leave event and so must happen at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip->isVisible(); }));
    // Compares screen positions: the tip must start below the top edge of the button.
    EXPECT_GT(tip->y(), m_dialog->m_btnHelp->mapToGlobal(QPoint(0, 0)).y());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(m_dialog->m_btnHelp, &leave);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(DialogTest, RightClickOnTheSurfaceOpensTheSystemMenu)
{
    QMenu* menu = m_dialog->SystemMenu();
    QWidget* label = Item(kIdOsBitLabel);
    QContextMenuEvent onLabel(QContextMenuEvent::Mouse, QPoint(2, 2),
                              label->mapToGlobal(QPoint(2, 2)));
    // QApplication passes a context menu event that a widget ignores on to its parent, so a click
    // on a label can reach the dialog.
    QApplication::sendEvent(label, &onLabel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    menu->close();
    // The menu must be gone before the list is tried; otherwise a menu still open from the label
    // would be mistaken for one opened by the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));

    QWidget* list = m_dialog->m_listPatches->viewport();
    QContextMenuEvent onList(QContextMenuEvent::Mouse, QPoint(20, 20),
                             list->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(list, &onList);
    // Gives a queued popup the chance to appear before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(DialogTest, PauseSwapsItsStripAndWordInPlace)
{
    CHoverBtn* pause = m_dialog->m_btnPause;
    // Pause starts out disabled, and a disabled button does not react to clicks, so it is enabled
    // by hand. No download is started; the engine's paused flag is expected to flip anyway.
    pause->setEnabled(true);
    const QPoint where = pause->pos();
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), u"Resume"_s);
    EXPECT_EQ(pause->StripId(), kBitmapResume);
    EXPECT_TRUE(m_dialog->engine().Paused());
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), u"Pause"_s);
    EXPECT_EQ(pause->StripId(), kBitmapPause);
    EXPECT_FALSE(m_dialog->engine().Paused());
    EXPECT_EQ(pause->pos(), where);
}

TEST_F(DialogTest, CancelAsksAndOnlyYesEndsTheProgram)
{
    const Settings& settings = m_dialog->settings();
    ASSERT_TRUE(QDir().mkpath(settings.plainFolder));
    // Six names from three families: the Win10 prefix, no prefix, and the MSTP prefix.
    const QStringList plain = {u"Win10_5678Dec.ini"_s, u"Win10_1234Dec.ini"_s,
                               u"1234Dec.ini"_s,       u"5678Dec.ini"_s,
                               u"MSTP_1234Dec.ini"_s,  u"MSTP_5678Dec.ini"_s};
    for (const QString& name : plain)
        test::WriteBytes(settings.plainFolder + u'/' + name, "[x]\n");

    QString question;
    // Wraps WhenModal for a message box and must be called anew before each click, as one call
    // answers one box. The button is captured by value because the inner callback runs after this
    // lambda has returned; question is captured by reference and lives until the test ends.
    const auto answer = [&](QMessageBox::StandardButton button) {
        WhenModal([&question, button](QWidget* box) {
            auto* message = qobject_cast<QMessageBox*>(box);
            // Leaves only the callback on failure, not the test body, because the assertion macro
            // returns from the function it stands in.
            ASSERT_NE(message, nullptr);
            question = message->windowTitle() + u'|' + message->text();
            message->button(button)->click();
        });
    };
    // No comes first, while the dialog and files are still whole, so the same dialog can then be
    // used for Yes.
    answer(QMessageBox::No);
    QTest::mouseClick(m_dialog->m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(question, u"Patch Downloader|Do you want to exit ?"_s);
    EXPECT_FALSE(m_dialog->Ended());
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_TRUE(QFile::exists(settings.plainFolder + u"/Win10_5678Dec.ini"_s));

    answer(QMessageBox::Yes);
    QTest::mouseClick(m_dialog->m_btnCancel, Qt::LeftButton);
    // The listing below is empty both when the folder was emptied and when it was removed, so this
    // test accepts either; the close button test tells the two apart.
    EXPECT_TRUE(m_dialog->Ended());
    EXPECT_FALSE(m_dialog->isVisible());
    // Every plain copy goes, the third-party ones too.
    EXPECT_EQ(QDir(settings.plainFolder).entryList(QDir::Files), QStringList());
}

TEST_F(DialogTest, CloseButtonEndsWithoutAskingAndKeepsAFolderThatIsNotEmpty)
{
    const Settings& settings = m_dialog->settings();
    ASSERT_TRUE(QDir().mkpath(settings.plainFolder));
    // Two plain copies that should be deleted, next to one unrelated file that should survive and
    // thereby keep the folder in place.
    test::WriteBytes(settings.plainFolder + u"/Win10_1234Dec.ini"_s, "[x]\n");
    test::WriteBytes(settings.plainFolder + u"/MSTP_5678Dec.ini"_s, "[x]\n");
    test::WriteBytes(settings.plainFolder + u"/notes.txt"_s, "kept\n");
    QTest::mouseClick(m_dialog->m_btnClose, Qt::LeftButton);
    EXPECT_TRUE(m_dialog->Ended());
    EXPECT_EQ(QDir(settings.plainFolder).entryList(QDir::Files), QStringList{u"notes.txt"_s});

    // Nothing else in it: the folder goes too.
    auto second = std::make_unique<CPatchwellDlg>(settings);
    // With notes.txt gone, the newly written plain copy is the only file left, so deleting it
    // empties the folder and the folder itself can be removed.
    QFile::remove(settings.plainFolder + u"/notes.txt"_s);
    test::WriteBytes(settings.plainFolder + u"/5678Dec.ini"_s, "[x]\n");
    second->show();
    QTest::mouseClick(second->m_btnClose, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(settings.plainFolder));
}

TEST_F(DialogTest, MinimiseButtonMinimises)
{
    QTest::mouseClick(m_dialog->m_btnMinimize, Qt::LeftButton);
    // Waited for, since the window system may apply the minimised state only after the click has
    // returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_dialog->isMinimized(); }));
}

TEST_F(DialogTest, TabFollowsTheLayoutAndSpaceTicksTheCurrentRow)
{
    CSortListCtrl& list = *m_dialog->m_listPatches;
    for (const QString& serial : {u"1"_s, u"2"_s}) {
        // Eleven values, one per column. The serial makes the rows differ, giving KB1001 and
        // KB1002; the last two, the address and the size in bytes, fall into hidden columns 9 and
        // 10.
        list.AddRow({serial, u"X64"_s, u"WIN10_22H2"_s, u"KB100"_s + serial, QString(),
                     u"Critical"_s, u"2 KB"_s, u"MS23-01"_s, u"Fix"_s,
                     u"http://127.0.0.1:9/packages/kb.msu"_s, u"2048"_s});
    }
    // As after a load: the filters and the run's buttons can be used.
    for (int id :
         {kIdComboOsBit, kIdComboOsVersion, kIdSearch, kIdSelectAll, kIdDownload, kIdPause})
        Item(id)->setEnabled(true);
    // Keyboard focus belongs to the active window, so QApplication::focusWidget() is only
    // dependable once the window is active.
    m_dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));

    // The mode radios are one stop, as a group of them is: the arrow keys move within it.
    const int order[] = {kIdLoadFromDb, kIdComboOsBit, kIdComboOsVersion, kIdSearch,
                         kIdSelectAll,  kIdList,       kIdDownload,       kIdPause,
                         kIdCancel,     kIdHelp,       kIdMinimize,       kIdClose};
    Item(order[0])->setFocus(Qt::TabFocusReason);
    // Runs from 1 to 12 so that the wrap is tested too: after the twelfth Tab, 12 % 12 is 0 and
    // focus must be back on the first control.
    for (std::size_t step = 1; step <= std::size(order); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* expected = Item(order[step % std::size(order)]);
        QWidget* focus = QApplication::focusWidget();
        // Focus may sit on a child of the listed control, such as the line edit inside a combo
        // box, so a descendant counts as well. The check is fatal because every later step would
        // start from the wrong widget.
        ASSERT_TRUE(focus == expected || expected->isAncestorOf(focus))
            << step << " " << (focus ? focus->metaObject()->className() : "none") << " "
            << (focus ? focus->accessibleName().toStdString() : std::string());
    }

    // The arrow keys walk the shown columns only.
    list.setFocus();
    list.setCurrentIndex(list.Model().index(0, 0));
    // Twelve presses are more than the eight that can be needed to get from column 0 to column 8,
    // so the surplus ones check that the cursor stays on the last shown column instead of entering
    // a hidden one.
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(&list, Qt::Key_Right);
        EXPECT_FALSE(list.isColumnHidden(list.currentIndex().column())) << step;
    }
    EXPECT_EQ(list.currentIndex().column(), 8);
    EXPECT_TRUE(list.isColumnHidden(9));
    EXPECT_TRUE(list.isColumnHidden(10));

    // Space ticks the current row from any of its cells, and unticks it.
    list.setCurrentIndex(list.Model().index(1, 5));
    // The current cell is row 1, column 5, away from the first column. Row 0 is checked as well,
    // to show that only the current row is ticked.
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(list.GetCheck(1));
    EXPECT_FALSE(list.GetCheck(0));
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_FALSE(list.GetCheck(1));

    // A painted button shows that it has the keyboard focus.
    auto* download = Item(kIdDownload);
    download->setFocus(Qt::TabFocusReason);
    // Fatal, because comparing the two pictures proves nothing unless the button really had the
    // focus for the first and has lost it for the second.
    ASSERT_TRUE(download->hasFocus());
    const QImage focused = download->grab().toImage();
    list.setFocus();
    ASSERT_FALSE(download->hasFocus());
    EXPECT_NE(download->grab().toImage(), focused);
}

TEST_F(DialogTest, HelpWithoutABrowserGivesTheAddressInABox)
{
    // No browser to be found: what the help button opens is said instead.
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", QFile::encodeName(m_folder.path()));
    qunsetenv("BROWSER");
    test::BoxAnswerer answerer;
    QString detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answerer.before = [&](QMessageBox& box) {
        detail = box.informativeText();
        icon = box.icon();
    };
    m_dialog->m_btnHelp->click();
    qputenv("PATH", path);
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    EXPECT_EQ(answerer.texts, QStringList{u"No web browser could open the help."_s});
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(detail,
              u"Open this address in a browser: "_s + m_dialog->engine().HelpArticleAddress());
    EXPECT_TRUE(detail.contains(u"https://docs.invalid/"_s)) << detail.toStdString();
}
