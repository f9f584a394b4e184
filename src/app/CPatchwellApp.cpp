#include "app/CPatchwellApp.h"

#include "platform/DisplayProbe.h"
#include "platform/ProductPaths.h"
#include "platform/Settings.h"
#include "platform/SettingsFile.h"
#include "platform/SingleInstance.h"
#include "platform/SystemStandIn.h"
#include "ui/CPatchwellDlg.h"
#include "ui/CStartupWnd.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {

void AddProgramOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(u"Patchwell: offline patch downloader."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    AddSettingsOptions(parser);
}

// --help, --version and a usage error need no window: they are answered before the
// window system is asked for, so that they work over ssh without a display too.
void AnswerWithoutWindow(int& argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    AddProgramOptions(parser);
    const bool parsed = parser.parse(arguments);
    if (parsed && !parser.isSet(u"help"_s) && !parser.isSet(u"help-all"_s) &&
        !parser.isSet(u"version"_s))
        return;
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(PATCHWELL_VERSION));
    parser.process(core); // prints and ends the program
}

// Whether Qt is told its platform on the command line (-platform NAME).
bool HasPlatformArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i]);
        if (argument == "-platform" || argument == "--platform" ||
            argument.startsWith("-platform=") || argument.startsWith("--platform="))
            return true;
    }
    return false;
}

} // namespace

bool RaiseMainWindow()
{
    // The dialog waits, hidden, until the start-up fetch is over; the start-up window
    // stands for it meanwhile.
    QWidget* found = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (window->windowTitle() == QLatin1StringView(kMainWindowTitle)) {
            found = window;
            break;
        }
        if (window->windowTitle() == QString::fromUtf16(CStartupWnd::kTitle))
            found = window;
    }
    if (!found)
        return false;
    found->setWindowState((found->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    found->showNormal();
    found->raise();
    found->activateWindow();
    // A box open over it is what waits for the user.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    return true;
}

int CPatchwellApp::InitInstance(int& argc, char** argv)
{
    // Set before the first window exists: the name becomes the X11 WM_CLASS and the desktop
    // file name the Wayland app id, which must match patchwell.desktop (StartupWMClass).
    QApplication::setApplicationName(u"patchwell"_s);
    QApplication::setDesktopFileName(u"patchwell"_s);
    AnswerWithoutWindow(argc, argv);
    if (!HasPlatformArgument(argc, argv) &&
        !DisplayReachable(QProcessEnvironment::systemEnvironment())) {
        std::fprintf(stderr, "patchwell: no display: run it on a desktop, or use patchwell-cli\n");
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(PATCHWELL_VERSION));

    QCommandLineParser parser;
    AddProgramOptions(parser);
    parser.process(application);

    const SettingsResult resolved =
        ResolveSettings(parser, QProcessEnvironment::systemEnvironment(), ExecutableFolder());
    for (const QString& warning : resolved.warnings)
        std::fprintf(stderr, "patchwell: warning: %s\n", qPrintable(warning));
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
    // Qt has taken its own arguments (-platform...) out: the settings' are what is left.
    dialog.SetSettingsOrigin(SettingsOrigin(QCoreApplication::arguments(),
                                            QProcessEnvironment::systemEnvironment(),
                                            ExecutableFolder()));
    dialog.RunStartupFetch();
    dialog.exec();
    return 0;
}

} // namespace patchwell
