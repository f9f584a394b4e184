#include "transfer/RemoteSizeBatch.h"

#include "transfer/RemoteSize.h"

#include <memory>

namespace patchwell {

bool QueryRemoteSizes(const std::vector<SizeQuery>& queries, const SizeAnswer& answer,
                      const TransferOptions& options, std::stop_token stop, PauseGate* pauseGate,
                      HttpBatchLimits limits)
{
    HttpBatch batch(options.ForAgent(kSizeQueryAgent), limits);
    // Per query: the address being asked and the length its headers announced. The
    // array never grows, so the requests' handlers may hold on to its elements.
    struct Progress
    {
        std::size_t address = 0;
        std::int64_t bytes = 0;
    };
    const auto progress = std::make_unique<Progress[]>(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (queries[i].empty()) {
            answer(i, 0, FormatSizeText(0));
            continue;
        }
        batch.Add(i, SizeRequest(queries[i].front(), progress[i].bytes));
    }
    return batch.Run(
        [&](std::size_t i, const HttpResult& result) {
            Progress& query = progress[i];
            const std::int64_t size = SizeFromResult(result, query.bytes);
            if (size == 0 && query.address + 1 < queries[i].size()) {
                ++query.address;
                batch.Add(i, SizeRequest(queries[i][query.address], query.bytes));
                return;
            }
            answer(i, size, FormatSizeText(size));
        },
        stop, pauseGate);
}

} // namespace patchwell
