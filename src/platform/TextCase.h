#pragma once

#include <QString>
#include <QStringView>

namespace patchwell {

// Upper-cases a to z only, as the C run-time does in the "C" locale.
QString UpperCaseInCLocale(QString text);

// Whether text, upper-cased as UpperCaseInCLocale does, contains upperNeedle (which the
// caller upper-cased that way). Compares code unit by code unit without making a copy;
// an empty needle is contained in every text.
bool UpperCasedContains(QStringView text, QStringView upperNeedle);

} // namespace patchwell
