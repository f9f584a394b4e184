#include "cli/KbArticles.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

const QRegularExpression& ArticlePattern()
{
    // Not inside a longer word ("ABCKB1" names nothing), digits up to the next non-digit.
    static const QRegularExpression pattern(u"(?<![A-Za-z0-9])KB([0-9]+)"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

QStringList KbArticlesIn(const QString& text)
{
    QStringList articles;
    QSet<QString> seen;
    auto matches = ArticlePattern().globalMatch(text);
    while (matches.hasNext()) {
        const QString article = u"KB"_s + matches.next().captured(1);
        if (!seen.contains(article)) {
            seen.insert(article);
            articles.append(article);
        }
    }
    return articles;
}

std::optional<QStringList> ReadKbArticles(const QString& path, QString& error)
{
    QFile file;
    const bool opened = path == u"-"_s ? file.open(stdin, QIODevice::ReadOnly)
                                       : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        error = u"cannot read "_s + path + u": "_s + file.errorString();
        return std::nullopt;
    }
    return KbArticlesIn(QString::fromUtf8(file.readAll()));
}

QString KbArticleOf(const QString& rowText)
{
    const QRegularExpressionMatch match = ArticlePattern().match(rowText);
    return match.hasMatch() ? u"KB"_s + match.captured(1) : QString();
}

} // namespace patchwell
