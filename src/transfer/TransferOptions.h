#pragma once

#include "platform/HttpClient.h"
#include "transfer/PublisherCheck.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

namespace patchwell {

class RateLimit;
class TransferEngine;

struct Settings;

// What every transfer of the program shares: the CA bundle, the proxy, the time limits
// and the retries.
struct TransferOptions
{
    QString caFile; // empty: the system's CA bundle
    QString proxy;  // as HttpOptions::proxy
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds stallTimeout{30000};
    std::int64_t minSpeed = 0; // bytes a second; 0: no minimum
    std::chrono::milliseconds minSpeedWindow{0};
    int maxRedirects = 10;
    // A download that fails for a reason that may pass (the network, a time-out) is tried
    // this many times more, after retryDelay, then twice that, and so on up to
    // kMaxRetryDelay, resuming what it already has. A passing server status (HttpOptions)
    // is asked again as often, by every transfer.
    int retries = 0;
    std::chrono::milliseconds retryDelay{1000};
    static constexpr std::chrono::milliseconds kMaxRetryDelay = HttpOptions::kMaxRetryDelay;
    // The bounds of a database's fetch (Settings::databaseMaxSize and databaseTimeLimit);
    // 0: none.
    std::int64_t databaseMaxBytes = 0;
    std::chrono::milliseconds databaseTimeLimit{0};
    // Whose packages may enter the tree.
    PublisherPolicy publisher;
    // The Ed25519 key that signs SHA256SUMS when a run ends; empty: none.
    QString signingKey;
    // One budget for every transfer made with these options (and their copies).
    std::shared_ptr<RateLimit> rateLimit;
    // As HttpOptions::engine.
    TransferEngine* engine = nullptr;

    static TransferOptions FromSettings(const Settings& settings);
    HttpOptions ForAgent(const char* userAgent) const;
};

} // namespace patchwell
