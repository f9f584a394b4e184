#include "platform/HttpClient.h"

#include "platform/CurlTransfer.h"
#include "platform/EasyHandle.h"

#include <QRegularExpression>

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

HttpResult HttpClient::Get(const HttpRequest& request) const
{
    CURL* curl = ThreadEasyHandle();
    if (!curl) {
        HttpResult result;
        result.error = u"cannot start a transfer"_s;
        return result;
    }
    CurlTransfer transfer(curl, m_options, request);
    return transfer.Finish(curl_easy_perform(curl));
}

} // namespace patchwell
