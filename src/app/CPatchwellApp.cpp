#include "app/CPatchwellApp.h"

#include "platform/ProductPaths.h"
#include "platform/Settings.h"
#include "platform/SingleInstance.h"
#include "platform/SystemStandIn.h"
#include "ui/CPatchwellDlg.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace patchwell {

bool RaiseMainWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->windowTitle() != QLatin1StringView(kMainWindowTitle))
            continue;
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window->showNormal();
        window->raise();
        window->activateWindow();
        return true;
    }
    return false;
}

int CPatchwellApp::InitInstance(int& argc, char** argv)
{
    // Set before the first window exists: the name becomes the X11 WM_CLASS and the desktop
    // file name the Wayland app id, which must match patchwell.desktop (StartupWMClass).
    QApplication::setApplicationName(u"patchwell"_s);
    QApplication::setDesktopFileName(u"patchwell"_s);
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(PATCHWELL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Patchwell: offline patch downloader."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    AddSettingsOptions(parser);
    parser.process(application); // --help, --version and unknown options end here

    const SettingsResult resolved =
        ResolveSettings(parser, QProcessEnvironment::systemEnvironment(), ExecutableFolder());
    if (!resolved.error.isEmpty()) {
        std::fprintf(stderr, "patchwell: %s\n", qPrintable(resolved.error));
        return 2;
    }
    const Settings& settings = resolved.settings;

    SingleInstance instance(settings.programFolder);
    if (!instance.TryBecomePrimary()) {
        // The first copy may still be starting; this one ends either way, but says why
        // nothing came up.
        if (!instance.NotifyPrimary())
            std::fprintf(stderr,
                         "patchwell: another copy is running for this program folder but did "
                         "not answer; this one ends\n");
        return 0;
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, [] { RaiseMainWindow(); });

    ProductPaths::Instance(settings);
    CPatchwellDlg dialog(settings);
    dialog.RunStartupFetch();
    dialog.exec();
    return 0;
}

} // namespace patchwell
