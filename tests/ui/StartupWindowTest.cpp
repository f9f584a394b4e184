// The start-up fetch as the window runs it, against the test console server: its own
// window while it runs, its Cancel, and its failure boxes before the dialog shows.
#include "TestServer.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "engine/EngineTexts.h"
#include "transfer/DatabaseFetch.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CStartupWnd.h"

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

class StartupWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_settings = test::TemporarySettings(m_folder);
        m_settings.server = TestServer::Instance().Authority();
        m_settings.caFile = TestServer::Instance().CaFile();
        for (const auto& info : DatabaseFiles())
            test::WriteBytes(LocalCopyPath(m_settings, info.id), OldCopy(info.localName));
    }
    void TearDown() override { TestServer::Instance().Server().SetMisbehaviour({}); }

    static QByteArray OldCopy(const QString& name) { return "last start's " + name.toUtf8(); }

    QTemporaryDir m_folder;
    Settings m_settings;
};

} // namespace

TEST_F(StartupWindowTest, SaysWhatTheFetchDoesAndItsCancelSkipsTheRest)
{
    // A console that takes the connections and never answers.
    TestServer::Instance().Server().SetMisbehaviour({{"/uploaded/", "fault=hang"}});
    test::BoxAnswerer answerer;
    CPatchwellDlg dialog(m_settings);
    QPointer<CStartupWnd> seen;
    bool dialogShownMeanwhile = true;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] {
            CStartupWnd* startup = dialog.StartupWindow();
            return startup && startup->isVisible() &&
                   startup->Files()->text().contains(u"WIN10_1234.BIN"_s);
        }));
        seen = dialog.StartupWindow();
        dialogShownMeanwhile = dialog.isVisible();
        if (seen)
            QTest::mouseClick(seen->CancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.RunStartupFetch(), 0);
    ASSERT_FALSE(seen.isNull());
    EXPECT_FALSE(dialogShownMeanwhile);

    // A window of its own, on the taskbar, named for assistive tools: it names the
    // server, and its bar is a busy one while no file has arrived.
    EXPECT_EQ(seen->windowTitle(), u"Patchwell"_s);
    EXPECT_TRUE(seen->isWindow());
    EXPECT_EQ(seen->windowType(), Qt::Window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(seen)->text(QAccessible::Name), u"Patchwell"_s);
    EXPECT_TRUE(seen->Heading()->text().contains(m_settings.server));
    EXPECT_EQ(seen->Bar()->maximum(), 0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(seen->CancelButton())->text(QAccessible::Name),
              u"Cancel"_s);

    // Skipped, not failed: no box, and every local copy as the last start left it.
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(u'|').toStdString();
    for (const auto& info : DatabaseFiles())
        EXPECT_EQ(test::ReadBytes(LocalCopyPath(m_settings, info.id)), OldCopy(info.localName));

    // The dialog takes over from it, with the strip put away.
    dialog.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.isNull() || !seen->isVisible(); }));
    EXPECT_FALSE(dialog.m_progress->isVisible());
}

TEST_F(StartupWindowTest, EachFailureBoxNamesItsFileAndWhyBeforeTheDialogShows)
{
    TestServer::Instance().Server().SetMisbehaviour(
        {{"/uploaded/AppPolFile/WIN10_5678.BIN", "fault=404"},
         {"/uploaded/AppPolFile/1234.BIN", "fault=500"}});
    CPatchwellDlg dialog(m_settings);
    struct Box
    {
        QString caption;
        QString text;
        QString detail;
        QMessageBox::Icon icon;
        bool overStartupWindow;
        bool dialogShown;
    };
    std::vector<Box> boxes;
    test::BoxAnswerer answerer;
    answerer.before = [&](QMessageBox& box) {
        boxes.push_back({box.windowTitle(), box.text(), box.informativeText(), box.icon(),
                         dialog.StartupWindow() && box.parentWidget() == dialog.StartupWindow(),
                         dialog.isVisible()});
    };
    EXPECT_EQ(dialog.RunStartupFetch(), 2);

    // In table order, with the words they always had and the file and reason under them.
    ASSERT_EQ(boxes.size(), 2u);
    const std::pair<QString, QString> expected[] = {{u"WIN10_5678.BIN: "_s, u"404"_s},
                                                    {u"1234.BIN: "_s, u"500"_s}};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i].caption, u"Patch Downloader"_s);
        EXPECT_EQ(boxes[i].text, QString::fromUtf16(kDownloadingFailed));
        EXPECT_EQ(boxes[i].icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes[i].detail.startsWith(expected[i].first)) << boxes[i].detail.toStdString();
        EXPECT_TRUE(boxes[i].detail.contains(expected[i].second)) << boxes[i].detail.toStdString();
        EXPECT_TRUE(boxes[i].overStartupWindow);
        EXPECT_FALSE(boxes[i].dialogShown);
    }
    // The failed files kept their copies; the others arrived.
    EXPECT_EQ(test::ReadBytes(LocalCopyPath(m_settings, DatabaseFile::Win10Patches)),
              OldCopy(u"WIN10_5678.BIN"_s));
    EXPECT_NE(test::ReadBytes(LocalCopyPath(m_settings, DatabaseFile::ThirdPartyApps)),
              OldCopy(u"MSTP_5678.BIN"_s));
}
