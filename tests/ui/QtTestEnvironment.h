#pragma once

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace patchwell::test {

// Where a program's offscreen screens are described, named after it and its process.
inline QString ScreensFile(const char* stem)
{
    const QString name = QStringLiteral("%1-%2.json")
                             .arg(QLatin1StringView(stem))
                             .arg(QCoreApplication::applicationPid());
#ifdef _WIN32
    // The platform's arguments are ':' separated, so no drive may be named: the file sits
    // in the current folder, named relative to it.
    return name;
#else
    return QDir::temp().filePath(name);
#endif
}

// The application object a widget test program needs before its first test, on the
// offscreen screens that giveScreens describes (it returns the file it wrote, which goes
// at the end).
class QtTestEnvironment final : public ::testing::Environment
{
public:
    QtTestEnvironment(QByteArray programName, std::function<QString()> giveScreens)
        : m_name(std::move(programName)), m_giveScreens(std::move(giveScreens))
    {}

    void SetUp() override
    {
        m_screens = m_giveScreens();
        m_argv[0] = m_name.data();
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_application.reset();
        if (!m_screens.isEmpty())
            QFile::remove(m_screens);
    }

private:
    QByteArray m_name;
    std::function<QString()> m_giveScreens;
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> m_application;
    QString m_screens;
};

} // namespace patchwell::test
