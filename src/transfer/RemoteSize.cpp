#include "transfer/RemoteSize.h"

#include "platform/HttpClient.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace patchwell {

namespace {

QString KbText(std::int64_t kb)
{
    return QString::number(kb) + u" KB"_s;
}

QString MbText(std::int64_t mb)
{
    return QString::number(mb) + u" MB"_s;
}

// The texts of 0 KB to 1024 KB, then of 1 MB to 4096 MB, made once and shared by every
// row that shows one: a large catalogue has far fewer distinct texts than rows.
constexpr std::int64_t kLargestSharedMb = 4096;

} // namespace

QString FormatSizeText(std::int64_t bytes)
{
    static const std::vector<QString> shared = [] {
        std::vector<QString> texts;
        texts.reserve(1025 + kLargestSharedMb);
        for (std::int64_t kb = 0; kb <= 1024; ++kb)
            texts.push_back(KbText(kb));
        for (std::int64_t mb = 1; mb <= kLargestSharedMb; ++mb)
            texts.push_back(MbText(mb));
        return texts;
    }();
    const std::int64_t kb = bytes / 1024;
    if (kb < 0)
        return KbText(kb);
    if (kb <= 1024)
        return shared[static_cast<std::size_t>(kb)];
    const std::int64_t mb = kb / 1024;
    return mb <= kLargestSharedMb ? shared[static_cast<std::size_t>(1024 + mb)] : MbText(mb);
}

HttpRequest SizeRequest(const QString& url, std::int64_t& bytes)
{
    bytes = 0;
    HttpRequest request;
    request.url = url;
    // Only the headers matter: the transfer ends before the first body byte. Error
    // answers never get here, so an error page's length is never taken for a size.
    request.onResponse = [&bytes](const HttpResult& head) {
        bytes = head.contentLength > 0 ? head.contentLength : 0;
        return false;
    };
    return request;
}

std::int64_t SizeFromResult(const HttpResult& result, std::int64_t bytes)
{
    return result.outcome == HttpOutcome::Declined ? bytes : 0;
}

Result<std::int64_t> QueryRemoteSize(const QString& url, const TransferOptions& options,
                                     std::stop_token stop)
{
    const HttpClient client(options.ForAgent(kSizeQueryAgent));
    std::int64_t bytes = 0;
    HttpRequest request = SizeRequest(url, bytes);
    request.stop = stop;
    const HttpResult result = client.Get(request);
    // A success answer ends the transfer at its headers (Declined).
    if (result.outcome == HttpOutcome::Declined)
        return SizeFromResult(result, bytes);
    return Error(result.outcome == HttpOutcome::Stopped ? ErrorKind::Stopped : ErrorKind::Failed,
                 !result.error.isEmpty() ? result.error
                 : result.status != 0    ? u"HTTP status %1"_s.arg(result.status)
                                         : u"no answer"_s);
}

} // namespace patchwell
