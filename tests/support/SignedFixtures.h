#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace patchwell::test {

// CAB packages signed now by a test CA of their own (tests/support/make-signed-fixtures):
// good.cab (Contoso Ltd), disallowed.cab (Fabrikam Inc), untrusted.cab (another CA),
// notcodesigning.cab, expired.cab, expired-timestamped.cab, tampered.cab (one byte of
// good.cab changed) and unsigned.cab; roots.pem trusts the test CA alone.
class SignedFixtures
{
public:
    SignedFixtures()
    {
#ifdef _WIN32
        // make-signed-fixtures is a shell script, which a Windows program cannot run;
        // scripts/test-windows makes the fixtures and names their folder.
        m_folder = qEnvironmentVariable("PATCHWELL_SIGNED_FIXTURES");
        m_ready = !m_folder.isEmpty() && QFile::exists(Roots());
        if (!m_ready)
            m_output = QStringLiteral("PATCHWELL_SIGNED_FIXTURES names no folder of signed "
                                      "fixtures (scripts/test-windows makes them)");
#else
        m_folder = m_dir.path();
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(QStringLiteral(PATCHWELL_SOURCE_DIR "/tests/support/make-signed-fixtures"),
                   {m_dir.path()});
        make.waitForFinished(120000);
        m_output = QString::fromLocal8Bit(make.readAll());
        m_ready = make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
        m_missingTool = make.exitCode() == 3;
#endif
    }

    bool Ready() const
    {
        return m_ready;
    }
    // The tools are missing (not a failure of the script itself).
    bool MissingTool() const
    {
        return m_missingTool;
    }
    const QString& Output() const
    {
        return m_output;
    }
    QString Path(const QString& name) const
    {
        return QDir(m_folder).filePath(name);
    }
    QString Roots() const
    {
        return Path(QStringLiteral("roots.pem"));
    }
    QByteArray Bytes(const QString& name) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_output;
    bool m_ready = false;
    bool m_missingTool = false;
};

// Makes the fixtures or ends the test: skipped, saying why, when a tool is missing
// (scripts/setup installs them all), failed when making them failed.
#define PATCHWELL_SIGNED_FIXTURES(fixtures)                                                        \
    if (!(fixtures).Ready()) {                                                                     \
        if ((fixtures).MissingTool())                                                              \
            GTEST_SKIP() << "SIGNING TOOLS MISSING, publisher check NOT tested: "                  \
                         << (fixtures).Output().toStdString();                                     \
        FAIL() << "make-signed-fixtures failed: " << (fixtures).Output().toStdString();            \
    }

} // namespace patchwell::test
