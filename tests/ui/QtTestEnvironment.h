#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace patchwell::test {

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
