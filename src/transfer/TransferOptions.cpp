#include "transfer/TransferOptions.h"

#include "platform/Settings.h"

namespace patchwell {

TransferOptions TransferOptions::FromSettings(const Settings& settings)
{
    TransferOptions options;
    options.caFile = settings.caFile;
    return options;
}

HttpOptions TransferOptions::ForAgent(const char* userAgent) const
{
    HttpOptions http;
    http.userAgent = QByteArray(userAgent);
    http.caFile = caFile;
    http.connectTimeout = connectTimeout;
    http.stallTimeout = stallTimeout;
    http.maxRedirects = maxRedirects;
    return http;
}

} // namespace patchwell
