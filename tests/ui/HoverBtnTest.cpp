/*
 * Renders a three-frame picture button and the artwork behind it, then judges them by the pixels
 * that come out. The tests load a strip by id or by pixmap, put the button into a state through
 * synthetic events or setters, and compare the grabbed picture or the reported frame. Tests that
 * need a window show a parent widget and wait until it is exposed before they look at the button.
 * The last test leaves the button aside and checks the artwork alone.
 */
#include "ui/Artwork.h"
#include "ui/CHoverBtn.h"
#include "ui/ResourceIds.h"

#include <QPainter>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

// A strip whose three frames are solid red, green and blue.
QPixmap ColouredStrip(int frameWidth, int height)
{
    // Frames lie side by side as normal, pressed, hover, so a single pixel tells which one was
    // painted: red, green or blue.
    QPixmap strip(frameWidth * 3, height);
    QPainter painter(&strip);
    painter.fillRect(0, 0, frameWidth, height, Qt::red);
    painter.fillRect(frameWidth, 0, frameWidth, height, Qt::green);
    painter.fillRect(2 * frameWidth, 0, frameWidth, height, Qt::blue);
    return strip;
}

// grab() paints the widget at once, without waiting for the event loop, so a state change shows in
// the next call. The centre is taken from the image's own size, which on a scaled screen is larger
// than the widget's.
QColor CentreColour(CHoverBtn& button)
{
    const QImage image = button.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

TEST(HoverBtn, StripsSizeTheButtonToOneFrameWhateverItsTemplateSize)
{
    struct Case
    {
        int id;
        QSize frame;
    };
    const Case cases[] = {
        {kBitmapDownload, {100, 30}}, {kBitmapClose, {30, 25}},   {kBitmapMinimize, {30, 25}},
        {kBitmapCancel, {100, 30}},   {kBitmapResume, {100, 30}}, {kBitmapPause, {100, 30}},
        {kBitmapHelp, {20, 21}},
    };
    for (const Case& test : cases) {
        CHoverBtn button;
        // No frame in the table is 75 wide, so a matching size can only have come from the strip.
        button.setGeometry(17, 23, 75, 21);
        EXPECT_TRUE(button.SetStripBitmap(test.id));
        EXPECT_EQ(button.size(), test.frame) << test.id;
        EXPECT_EQ(button.pos(), QPoint(17, 23)) << test.id;
        // A strip is three frames wide and the ratio doubles both directions, hence six widths by
        // two heights: a 100 x 30 frame gives 600 x 60 pixels.
        EXPECT_EQ(Artwork::Bitmap(test.id, 2.0).size(),
                  QSize(test.frame.width() * 6, test.frame.height() * 2));
    }
    CHoverBtn odd;
    // 100 does not divide by three: each frame gets 33 pixels and the one left over belongs to
    // none.
    odd.SetStripBitmap(QPixmap(100, 12));
    EXPECT_EQ(odd.FrameWidth(), 33);
    EXPECT_EQ(odd.size(), QSize(33, 12));
}

TEST(HoverBtn, FrameFollowsHoverPressAndDisabledState)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* button = new CHoverBtn(&parent);
    button->move(10, 10);
    button->SetStripBitmap(ColouredStrip(40, 20));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    EXPECT_EQ(button->CurrentFrame(), CHoverBtn::NormalFrame);
    EXPECT_EQ(CentreColour(*button), QColor(Qt::red));

    // The event is made by hand so that the result does not hang on where the real pointer is. The
    // button sits at (10, 10), so its local (5, 5) is (15, 15) in the parent.
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->IsHover());
    EXPECT_EQ(CentreColour(*button), QColor(Qt::blue));

    // The pointer still counts as inside here, so green shows that pressed wins over hover.
    button->setDown(true);
    EXPECT_EQ(CentreColour(*button), QColor(Qt::green));
    button->setDown(false);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->IsHover());
    EXPECT_EQ(CentreColour(*button), QColor(Qt::red));

    // A disabled button shows its normal frame, greyed, and never its hover frame.
    button->setEnabled(false);
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->CurrentFrame(), CHoverBtn::NormalFrame);
    EXPECT_FALSE(button->IsHover());
    const QColor disabled = CentreColour(*button);
    // Pure red has saturation 255, so the limit is 255 / 4 = 63.
    EXPECT_LT(disabled.hsvSaturation(), QColor(Qt::red).hsvSaturation() / 4)
        << disabled.name().toStdString();
    // Red, not blue: the enter event sent while disabled must leave no hover behind.
    button->setEnabled(true);
    EXPECT_EQ(CentreColour(*button), QColor(Qt::red));
}

TEST(HoverBtn, DisabledButtonsLookGreyed)
{
    // Mean saturation of a picture, 0 for grey.
    const auto saturation = [](const QImage& image) {
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += image.pixelColor(x, y).hsvSaturationF();
        return sum / (image.width() * image.height());
    };
    QWidget parent;
    parent.resize(300, 100);
    auto* button = new CHoverBtn(&parent);
    button->move(10, 10);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // One button serves all three strips, so each round enables it again before taking the
    // reference picture.
    for (int id : {kBitmapDownload, kBitmapPause, kBitmapCancel}) {
        button->SetStripBitmap(id);
        button->setEnabled(true);
        const QImage enabled = button->grab().toImage();
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        EXPECT_NE(disabled, enabled) << id;
        EXPECT_LT(saturation(disabled), saturation(enabled) / 2) << id;
    }
}

TEST(HoverBtn, StripSwapKeepsPositionAndClicksStillArrive)
{
    QWidget parent;
    parent.resize(300, 100);
    auto* pause = new CHoverBtn(&parent);
    pause->setText(u"Pause"_s);
    pause->move(40, 30);
    pause->SetStripBitmap(kBitmapPause);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QImage pauseImage = pause->grab().toImage();

    pause->SetStripBitmap(kBitmapResume);
    pause->setText(u"Resume"_s);
    // Both strips have 100 x 30 frames, so the swap must leave the size as well as the position
    // alone.
    EXPECT_EQ(pause->geometry(), QRect(40, 30, 100, 30));
    EXPECT_EQ(pause->StripId(), kBitmapResume);
    EXPECT_NE(pause->grab().toImage(), pauseImage);

    int clicks = 0;
    QObject::connect(pause, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(pause, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_EQ(clicks, 1);
    // The word is a picture: assistive tools read the button's text.
    EXPECT_EQ(pause->text(), u"Resume"_s);
}

TEST(Artwork, EveryPictureIsDrawnAtBothScales)
{
    for (int id : {kBitmapBanner, kBitmapDownload, kBitmapClose, kBitmapMinimize, kBitmapCancel,
                   kBitmapResume, kBitmapPause, kBitmapHelp}) {
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = Artwork::Bitmap(id, ratio);
            // Twice the pixels must still lay out at the same logical size, or the dialog would
            // shift between screens.
            EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), Artwork::ResourceSize(id)) << id;
            const QImage image = pixmap.toImage();
            // Something is drawn in every frame: not one flat colour.
            const int frames = id == kBitmapBanner ? 1 : 3;
            for (int frame = 0; frame < frames; ++frame) {
                // Every second pixel in both directions is sampled; two distinct values are enough
                // to pass.
                QSet<QRgb> colours;
                const int width = image.width() / frames;
                for (int y = 0; y < image.height(); y += 2)
                    for (int x = frame * width; x < (frame + 1) * width; x += 2)
                        colours.insert(image.pixel(x, y));
                EXPECT_GT(colours.size(), 1) << id << " frame " << frame << " at " << ratio;
            }
        }
    }
    for (int id : {kIconRowFailed, kIconRowDownloaded}) {
        const QImage mark = Artwork::RowMarkPixmap(id, 1.0).toImage();
        EXPECT_EQ(mark.size(), QSize(24, 24));
        // The sample lies a quarter of the way across at mid height of the 24 x 24 mark.
        const QColor centre = mark.pixelColor(6, 12);
        if (id == kIconRowDownloaded)
            EXPECT_GT(centre.green(), centre.red());
        else
            EXPECT_GT(centre.red(), centre.green());
    }
    const QIcon icon = Artwork::ApplicationIcon();
    for (int size : {16, 24, 32, 48, 128, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
}
