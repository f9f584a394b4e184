#pragma once

#include "platform/HttpBatch.h"
#include "transfer/TransferOptions.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

namespace patchwell {

class PauseGate;

// One package's size query: the addresses to ask in turn (each used unchanged) until one
// gives a size that is not 0.
using SizeQuery = std::vector<QString>;

// The answer to query number `index`: what QueryRemoteSize gives for the last address
// asked (0 and "0 KB" when none gave a size, or the query had no address).
using SizeAnswer =
    std::function<void(std::size_t index, std::int64_t size, const QString& sizeText)>;

// QueryRemoteSize for many packages side by side: a bounded number in flight, a bound per
// host, connections reused. Each answer comes on the calling thread as soon as its query
// ends, so answers come in the order queries end, not in index order; lower indices are
// started first. Pause holds every query (none is in flight while paused); a stop ends
// the run promptly and returns false, and the queries not answered by then never are.
bool QueryRemoteSizes(const std::vector<SizeQuery>& queries, const SizeAnswer& answer,
                      const TransferOptions& options, std::stop_token stop = {},
                      PauseGate* pauseGate = nullptr, HttpBatchLimits limits = {});

} // namespace patchwell
