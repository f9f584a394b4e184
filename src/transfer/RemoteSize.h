#pragma once

#include "platform/Error.h"
#include "transfer/TransferOptions.h"

#include <QString>
#include <cstdint>
#include <stop_token>

namespace patchwell {

// "%d KB" (bytes / 1024) below 1049600 bytes, "%d MB" (bytes / 1048576) from there on.
QString FormatSizeText(std::int64_t bytes);

// The length the server announces for `url` (used unchanged), 0 when its success answer
// announces none; or why no success answer came (an error status, a failure, a stop).
// The body is never read.
Result<std::int64_t> QueryRemoteSize(const QString& url, const TransferOptions& options,
                                     std::stop_token stop = {});

// The request QueryRemoteSize makes for url: bytes receives the announced length while it
// runs, and SizeFromResult then gives the size (0 unless the headers gave one).
HttpRequest SizeRequest(const QString& url, std::int64_t& bytes);
std::int64_t SizeFromResult(const HttpResult& result, std::int64_t bytes);

} // namespace patchwell
