#pragma once

#include <QString>
#include <QStringView>

namespace patchwell {

// Upper-cases a to z only, as the C run-time does in the "C" locale.
QString UpperCaseInCLocale(QString text);

// Appends text to out, upper-cased as UpperCaseInCLocale does.
void AppendUpperCaseInCLocale(QString& out, QStringView text);

} // namespace patchwell
