#pragma once

#include "platform/Settings.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace patchwell::test {

// Settings that keep every folder of the dialog inside one temporary folder.
inline Settings TemporarySettings(const QTemporaryDir& folder)
{
    Settings settings;
    settings.server = QStringLiteral("127.0.0.1:9");
    settings.docsHost = QStringLiteral("docs.invalid");
    settings.programFolder = folder.path();
    settings.plainFolder = folder.path() + QStringLiteral("/wq");
    settings.registryFile = folder.path() + QStringLiteral("/registry.ini");
    settings.key = Settings::DefaultKey();
    return settings;
}

} // namespace patchwell::test
