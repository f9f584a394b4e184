#include "LayoutScreens.h"

#include "QtTestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// One offscreen screen for each size and scale, side by side. A screen's scale is what
// QT_SCALE_FACTOR would set: its logical DPI over the base DPI.
QString GiveTheOffscreenPlatformItsScreens()
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return {};
    const QString path = patchwell::test::ScreensFile("patchwell-layout-screens");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QStringList screens;
    int x = 0;
    for (const auto& screen : patchwell::test::kLayoutScreens) {
        screens.append(QStringLiteral(R"({"name": "%1", "x": %2, "y": 0, "width": %3,)"
                                      R"( "height": %4, "logicalDpi": %5, "logicalBaseDpi": 96,)"
                                      R"( "dpr": 1})")
                           .arg(patchwell::test::LayoutScreenName(screen))
                           .arg(x)
                           .arg(screen.width)
                           .arg(screen.height)
                           .arg(96 * screen.scale));
        x += screen.width;
    }
    file.write(
        (QStringLiteral(R"({"screens": [)") + screens.join(u',') + QStringLiteral("]}")).toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    return path;
}

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new patchwell::test::QtTestEnvironment("test_ui_layout", &GiveTheOffscreenPlatformItsScreens));

} // namespace
