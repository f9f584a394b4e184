#pragma once

#include "CatalogueFixture.h"
#include "CliProcess.h"
#include "ConsoleServer.h"
#include "TestServer.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace patchwell::test {

// The fixture catalogue in a program folder, its packages served over plain HTTP as its
// URLs say, and the settings that point patchwell-cli at them.
class FixtureCatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_packages.Start()) << m_packages.Error();
        m_packages.SetMisbehaviour(
            {{"/packages/kb1001-x64.msu", "size=2048"}, {"/packages/kb1002-x64.msu", "size=3000"}});
        m_folder.WriteFixtureDatabases(QByteArray::fromStdString(m_packages.Authority()));
    }

    QStringList Settings() const
    {
        return {
            QStringLiteral("--program-folder"), m_folder.settings.programFolder,
            QStringLiteral("--plain-folder"),   m_folder.settings.plainFolder,
            QStringLiteral("--server"),         QStringLiteral("127.0.0.1:9"),
            QStringLiteral("--ca-file"),        TestServer::Instance().CaFile(),
            QStringLiteral("--registry"),       m_folder.Root() + QStringLiteral("/registry.ini")};
    }

    QString Tree() const { return m_folder.settings.programFolder + QStringLiteral("/RvWinUPD"); }

    ConsoleServer m_packages{ConsoleServerOptions{}};
    CatalogueFolder m_folder;
};

} // namespace patchwell::test
