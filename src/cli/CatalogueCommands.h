#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

int ListCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
