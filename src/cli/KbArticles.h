#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace patchwell {

// The KB articles named in a text: every "KB" followed by digits, in any letter case and
// wherever it stands (a list of one a line, an offline scan's report...), as "KB" and the
// digits, each once, in the order they first appear.
QStringList KbArticlesIn(const QString& text);

// The articles of a file ("-": standard input); nullopt, with the reason, when it cannot
// be read.
std::optional<QStringList> ReadKbArticles(const QString& path, QString& error);

// The article a row's KB text names ("KB" and its digits), empty when it names none.
QString KbArticleOf(const QString& rowText);

} // namespace patchwell
