/*
 * Declares transfer commands that take the resolved settings and their own arguments and return an
 * exit status.
 */
#pragma once

#include <QStringList>

namespace patchwell {

struct Settings;

int FetchCommand(const Settings& settings, const QStringList& arguments);
int DecryptCommand(const Settings& settings, const QStringList& arguments);
int SizeCommand(const Settings& settings, const QStringList& arguments);

} // namespace patchwell
