#include "platform/HttpClient.h"

#include "platform/CurlTransfer.h"

#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

struct EasyHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One easy handle per thread: curl keeps its connection cache in the handle, so
// consecutive calls on a thread reuse the connection to the same host.
CURL* ThreadHandle()
{
    InitialiseCurl();
    thread_local std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
    return handle.get();
}

} // namespace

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
    CURL* curl = ThreadHandle();
    if (!curl) {
        HttpResult result;
        result.error = u"cannot start a transfer"_s;
        return result;
    }
    CurlTransfer transfer(curl, m_options, request);
    return transfer.Finish(curl_easy_perform(curl));
}

} // namespace patchwell
