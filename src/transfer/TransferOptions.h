#pragma once

#include "platform/HttpClient.h"

#include <QString>
#include <chrono>

namespace patchwell {

struct Settings;

// What every transfer of the program shares: the CA bundle and the time limits.
struct TransferOptions
{
    QString caFile; // empty: the system's CA bundle
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds stallTimeout{30000};
    int maxRedirects = 10;

    static TransferOptions FromSettings(const Settings& settings);
    HttpOptions ForAgent(const char* userAgent) const;
};

} // namespace patchwell
