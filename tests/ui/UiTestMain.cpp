#include "UiTestSupport.h"

#include "QtTestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The offscreen platform's one screen is 800x600 unless told otherwise, smaller than the
// window at its designed size. The tests get a desk-sized screen and, to its right, a
// small one: 1280x900 pixels at a scale of 1.5.
QString GiveTheOffscreenPlatformItsScreens()
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return {};
    const QString path = patchwell::test::ScreensFile("patchwell-screens");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(QStringLiteral(R"({"screens": [
  {"name": "%1", "x": 0, "y": 0, "width": 1920, "height": 1200,
   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "%2", "x": 1920, "y": 0, "width": 1280, "height": 900,
   "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}
]})")
                   .arg(QLatin1StringView(patchwell::test::kDeskScreen),
                        QLatin1StringView(patchwell::test::kSmallScreen))
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    return path;
}

// Widgets need the application object before the first test makes one.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new patchwell::test::QtTestEnvironment("test_ui", &GiveTheOffscreenPlatformItsScreens));

} // namespace
