/*
 * Turns the program's settings into the options its transfers share, and those into the HTTP
 * client's options for one user agent. Fields that FromSettings does not set, such as
 * connectTimeout and maxRedirects, keep the defaults of the struct.
 */
#include "transfer/TransferOptions.h"

#include "platform/Quarantine.h"
#include "platform/RateLimit.h"
#include "platform/Settings.h"

namespace patchwell {

TransferOptions TransferOptions::FromSettings(const Settings& settings)
{
    TransferOptions options;
    options.caFile = settings.caFile;
    options.proxy = settings.proxy;
    options.retries = settings.retries;
    options.minSpeed = settings.minSpeed;
    options.minSpeedWindow = std::chrono::seconds(settings.minSpeedTime);
    options.databaseMaxBytes = settings.databaseMaxSize;
    options.databaseTimeLimit = std::chrono::seconds(settings.databaseTimeLimit);
    options.publisher = PublisherPolicy::FromSettings(settings);
    // Refused downloads are kept for inspection, out of the tree.
    if (options.publisher.Enabled() && !settings.programFolder.isEmpty())
        options.publisher.quarantineFolder =
            settings.programFolder + u'/' + QLatin1StringView(kQuarantineFolder);
    options.signingKey = settings.signingKey;
    // At 0 or below the pointer stays null. Otherwise copies of the options share this one object,
    // and with it the budget.
    if (settings.limitRate > 0)
        options.rateLimit = std::make_shared<RateLimit>(settings.limitRate);
    return options;
}

// Database bounds, publisher policy and signing key are not passed on.
HttpOptions TransferOptions::ForAgent(const char* userAgent) const
{
    HttpOptions http;
    http.userAgent = QByteArray(userAgent);
    http.caFile = caFile;
    http.connectTimeout = connectTimeout;
    http.proxy = proxy;
    http.stallTimeout = stallTimeout;
    http.minSpeed = minSpeed;
    http.minSpeedWindow = minSpeedWindow;
    http.maxRedirects = maxRedirects;
    http.rateLimit = rateLimit;
    http.retries = retries;
    http.retryDelay = retryDelay;
    http.engine = engine;
    return http;
}

} // namespace patchwell
