// What the window says beside its strip before a run, and how it fits the screen.
#include "UiTestSupport.h"

#include "engine/EngineTexts.h"
#include "ui/CElidingLabel.h"
#include "ui/CHoverBtn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogObserver.h"
#include "ui/DialogUnits.h"
#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStorageInfo>
#include <QStyle>
#include <QTest>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// Builds one list row in the eleven columns the dialog's observer takes. The serial keeps rows
// apart: 3 gives KB7003, MS-3 and a download named 3.msu. The last column is the size in bytes as
// text, and the tests below use 0 for a size nobody knows.
QStringList Row(int serial, std::int64_t size)
{
    return {QString::number(serial),
            u"X64"_s,
            u"WIN10_22H2"_s,
            u"KB%1"_s.arg(7000 + serial),
            {},
            u"Critical"_s,
            {},
            u"MS-%1"_s.arg(serial),
            u"text"_s,
            u"https://127.0.0.1:9/%1.msu"_s.arg(serial),
            QString::number(size)};
}

// "212.4 GB" back to bytes.
double BytesOf(const QString& text)
{
    // The unit's place in the list is the power of 1024, so "212.4 GB" gives 212.4 * 1024^3. A
    // unit outside the list would give index -1 and a wrong figure without an error; the caller
    // passes only text its pattern has matched.
    const QStringList parts = text.split(u' ');
    const QStringList units = {u"B"_s, u"kB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    return parts.value(0).toDouble() * std::pow(1024.0, units.indexOf(parts.value(1)));
}

class WindowStatusTest : public test::ShownDialogTest
{
protected:
    // The status has two lines, split by a newline: the checked packages and their size, then the
    // free space.
    QString RunStatus() const { return m_dialog->m_staticRunStatus->text(); }
};

} // namespace

TEST_F(WindowStatusTest, CheckedRowsAreSummedUpWithTheFreeSpace)
{
    // Indexed by serial - 1: 2 kB, 3 MB and two unknown sizes, enough for known, mixed and wholly
    // unknown sums.
    const std::int64_t sizes[] = {2048, 3145728, 0, 0};
    std::vector<QStringList> rows;
    for (int serial = 1; serial <= 4; ++serial)
        rows.push_back(Row(serial, sizes[serial - 1]));
    m_dialog->observer().AppendRows(NumberedRows::FromLists(rows));
    CSortListCtrl& list = *m_dialog->m_listPatches;

    struct Case
    {
        // List rows counted from 0, while the serials count from 1.
        std::vector<int> checked;
        QString text; // the first line
    };
    // With rows 1 and 2 checked only row 1 has a size, so the sum is its 3 MB "+ 1 of unknown
    // size". With no known size at all no figure is shown, and the wording follows the count:
    // "size" for one, "sizes" for two.
    const Case cases[] = {
        {{0}, u"1 checked, "_s + ByteText(sizes[0])},
        {{0, 1}, u"2 checked, "_s + ByteText(sizes[0] + sizes[1])},
        {{1, 2}, u"2 checked, %1 + 1 of unknown size"_s.arg(ByteText(sizes[1]))},
        {{2}, u"1 checked, size unknown"_s},
        {{2, 3}, u"2 checked, sizes unknown"_s},
        {{}, QString()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text.toStdString());
        // Every row is set, also to unchecked, so that no check from the case before is left in
        // the sum.
        for (int row = 0; row < list.GetItemCount(); ++row)
            list.SetCheck(row, std::find(test.checked.begin(), test.checked.end(), row) !=
                                   test.checked.end());
        // The event loop runs until the first line matches, so the summary may come some time
        // after SetCheck. Only a line that does not arrive within the wait fails.
        EXPECT_TRUE(QTest::qWaitFor([&] { return RunStatus().section(u'\n', 0, 0) == test.text; }))
            << RunStatus().toStdString();
        // With nothing checked the free space goes too, so there is no second line to parse.
        if (test.checked.empty()) {
            EXPECT_EQ(RunStatus(), QString());
            continue;
        }
        // The free space of the disk the package tree goes to.
        const QRegularExpressionMatch free =
            QRegularExpression(u"^([0-9.]+ [kMGT]?B) free for RvWinUPD$"_s)
                .match(RunStatus().section(u'\n', 1));
        ASSERT_TRUE(free.hasMatch()) << RunStatus().toStdString();
        const double available = double(QStorageInfo(m_folder.path()).bytesAvailable());
        // The printed figure is rounded and other programs write to the same disk between the two
        // readings; one percent and 1024 bytes leave room for both.
        EXPECT_NEAR(BytesOf(free.captured(1)), available, available * 0.01 + 1024);
    }

    // Select All is summed up once it is done, whatever it took.
    m_dialog->m_checkSelectAll->setEnabled(true);
    // click() does nothing on a disabled button, hence setEnabled before it. The last case left no
    // row checked, so the four rows in the sum all come from this click.
    m_dialog->m_checkSelectAll->click();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return RunStatus().startsWith(
            u"4 checked, %1 + 2 of unknown size"_s.arg(ByteText(sizes[0] + sizes[1])));
    })) << RunStatus().toStdString();

    // While a run goes the line is the run's: checking a row changes nothing there.
    m_dialog->observer().DownloadStarted();
    const QString running = RunStatus();
    EXPECT_TRUE(running.startsWith(u"Package 1 of 4"_s)) << running.toStdString();
    list.SetCheck(0, false);
    // Gives an update posted by SetCheck the chance to arrive; without it a late change of the
    // line would go unseen.
    QCoreApplication::processEvents();
    EXPECT_EQ(RunStatus(), running);
}

TEST(WindowFit, OpensCentredOnTheCursorsScreenAtTheLargestZoomThatFits)
{
    QTemporaryDir folder;
    // The cursor is shared by all tests of the process, so its place is put back at the end.
    const QPoint cursor = QCursor::pos();
    const DialogUnits design(DialogUnits::DialogFont());
    // The window's size at zoom 1 in pixels, worked out from dialog units; both branches below
    // measure against it.
    const QSize designed(design.X(604) + 2, design.Y(442) + 2);
    // Asked of the application's style before a dialog exists, as the unzoomed size for the last
    // check.
    const int designedIndicator =
        QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, nullptr);
    for (const char* name : {test::kDeskScreen, test::kSmallScreen}) {
        SCOPED_TRACE(name);
        QScreen* screen = nullptr;
        for (QScreen* candidate : QGuiApplication::screens()) {
            if (candidate->name() == QLatin1StringView(name))
                screen = candidate;
        }
        ASSERT_NE(screen, nullptr);
        const QRect available = screen->availableGeometry();
        // Has to come before the dialog is made, as the cursor decides which screen it opens on.
        QCursor::setPos(available.center());

        CPatchwellDlg dialog(test::TemporarySettings(folder));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.screen(), screen);
        EXPECT_TRUE(available.contains(dialog.frameGeometry())) << dialog.frameGeometry().x();
        // The horizontal and vertical offsets together may be 2 pixels, which allows for halves
        // lost in rounding.
        EXPECT_LE((dialog.frameGeometry().center() - available.center()).manhattanLength(), 2);

        const qreal zoom = dialog.Zoom();
        // The small screen's 1280x900 pixels at a scale of 1.5 are about 853x600 in the units Qt
        // measures windows in.
        if (available.width() >= designed.width() && available.height() >= designed.height()) {
            EXPECT_EQ(zoom, 1.0);
            EXPECT_EQ(dialog.size(), designed);
        } else {
            EXPECT_LT(zoom, 1.0);
            // The largest that fits: one step more would not.
            const qreal filled = std::max(qreal(dialog.width()) / available.width(),
                                          qreal(dialog.height()) / available.height());
            // The tighter side decides: on an area 600 high, a window over 588 high passes
            // whatever its width. A zoom that is merely small enough fails here.
            EXPECT_GT(filled, 0.98);
            EXPECT_NEAR(dialog.width(), designed.width() * zoom, 2);
        }
        // The artwork, the fonts and the style's own sizes with it.
        EXPECT_NEAR(dialog.m_btnDownload->width(), 100 * zoom, 1);
        auto* banner = qobject_cast<QLabel*>(dialog.GetDlgItem(kIdBanner));
        ASSERT_NE(banner, nullptr);
        // Divides the pixmap's pixels by its device pixel ratio, so a sharper picture on a scaled
        // screen compares in the same units as the widgets.
        EXPECT_NEAR(banner->pixmap().deviceIndependentSize().width(), 1064 * zoom, 1);
        // The tolerance demands a fractional point size: at a zoom of 0.9 it is 7.2, and a font
        // rounded to 7 fails.
        EXPECT_NEAR(dialog.font().pointSizeF(), 8 * zoom, 0.01);
        EXPECT_NEAR(dialog.m_listPatches->iconSize().width(), 24 * zoom, 1);
        QCheckBox* selectAll = dialog.m_checkSelectAll;
        EXPECT_NEAR(selectAll->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, selectAll),
                    designedIndicator * zoom, 1);
    }
    QCursor::setPos(cursor);
}

TEST(WindowStatus, ALongStatusEndsAtAWordWithDots)
{
    QFont font;
    const QFontMetrics metrics(font);
    const QString text = u"Downloading KB5032189 WIN10_22H2 X64 package..."_s;
    // The boundary: a text exactly as wide as its room is not cut.
    EXPECT_EQ(CElidingLabel::Elided(text, metrics, metrics.horizontalAdvance(text)), text);
    // This width ends inside "X64". The broken word goes, together with the space before it, and
    // the dots follow "WIN10_22H2" directly.
    const int width = metrics.horizontalAdvance(u"Downloading KB5032189 WIN10_22H2 X6"_s);
    EXPECT_EQ(CElidingLabel::Elided(text, metrics, width),
              u"Downloading KB5032189 WIN10_22H2..."_s);
    // The label keeps the whole text; only what it draws is cut.
    CElidingLabel label;
    label.setText(text);
    label.resize(width, 20);
    EXPECT_EQ(label.text(), text);
    // The width was measured with the default font, so the label has to draw with that font for
    // its cut to fall at the same word.
    EXPECT_EQ(label.Shown(), u"Downloading KB5032189 WIN10_22H2..."_s);
    // The engine's line of 99 characters ends at a word too.
    QStringList many;
    // KB5032100 to KB5032111, two digits each: twelve names of 24 characters, far more than the
    // line holds.
    for (int i = 0; i < 12; ++i)
        many.append(u"KB50321%1 WIN10_22H2 X64"_s.arg(i, 2, 10, QChar(u'0')));
    const QString status = DownloadingStatus(many);
    // The limit includes the three dots.
    EXPECT_LE(status.size(), 99);
    ASSERT_TRUE(status.endsWith(u"..."_s));
    const QString cut = status.chopped(3);
    EXPECT_FALSE(cut.endsWith(u' '));
    const QString whole = u"Downloading %1 packages..."_s.arg(many.join(u", "_s));
    EXPECT_TRUE(whole.startsWith(cut));
    // The character after the cut in the full line must be a space or a comma; any other would
    // mean that the cut fell inside a word. The index is in range, as the cut is far shorter than
    // the full line.
    EXPECT_TRUE(whole.at(cut.size()) == u' ' || whole.at(cut.size()) == u',');
}
