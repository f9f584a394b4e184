#include "platform/HttpClient.h"

#include "platform/TransferEngine.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace patchwell {

bool IsHttpsUrl(QStringView url)
{
    return url.startsWith(u"https://", Qt::CaseInsensitive);
}

QString WithoutUserInfo(const QString& text)
{
    // Up to the last '@' before the authority ends (a password may hold an unescaped '@'):
    // "//user:pass@host/..." -> "//host/...", and at the start of a URL given without
    // its scheme.
    static const QRegularExpression userInfo(u"(^|//)(?:[^/?#@\\s'\"]*@)+"_s);
    if (!text.contains(u'@'))
        return text;
    QString plain = text;
    plain.replace(userInfo, u"\\1"_s);
    return plain;
}

HttpClient::HttpClient(HttpOptions options) : m_options(std::move(options)) {}

std::optional<std::chrono::seconds> RetryAfterWait(const QByteArray& value, const QByteArray& date)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        const qlonglong seconds = text.toLongLong(&ok);
        // Too many digits for a number is longer than any wait worth keeping.
        return std::chrono::seconds(ok ? seconds : std::numeric_limits<qint32>::max());
    }
    // An HTTP date ends in "GMT", which Qt's RFC 2822 reader does not take for a zone.
    const auto readDate = [](QByteArray http) {
        http = http.trimmed();
        if (http.endsWith(" GMT"))
            http = http.chopped(3) + "+0000";
        return QDateTime::fromString(QString::fromLatin1(http), Qt::RFC2822Date);
    };
    const QDateTime when = readDate(text);
    if (!when.isValid())
        return std::nullopt;
    QDateTime now = readDate(date);
    if (!now.isValid())
        now = QDateTime::currentDateTimeUtc();
    return std::chrono::seconds(std::max<qint64>(now.secsTo(when), 0));
}

TransferEngine& HttpClient::Engine() const
{
    return m_options.engine ? *m_options.engine : TransferEngine::Shared();
}

HttpResult HttpClient::Get(const HttpRequest& request) const
{
    return Engine().Run(m_options, request);
}

void HttpClient::Wake() const
{
    Engine().Wake();
}

} // namespace patchwell
