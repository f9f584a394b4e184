#pragma once

#include "platform/HttpClient.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace patchwell {

class PauseGate;

struct HttpBatchLimits
{
    int inFlight = 32; // requests running at once, streams of a shared connection aside
    int perHost = 16;  // requests running at once to one scheme, host and port
    // Requests running at once to a host that has answered over HTTP/2 (or later): they
    // share its connection as streams.
    int perSharedHost = 100;
};

// Many GETs side by side on the transfer engine: connections are kept and reused between
// requests, HTTP/2 streams share one connection where the server offers it. Each request
// behaves as HttpClient::Get would.
class HttpBatch
{
public:
    using Finished = std::function<void(std::size_t tag, const HttpResult& result)>;

    explicit HttpBatch(HttpOptions options, HttpBatchLimits limits = {});
    ~HttpBatch();
    HttpBatch(const HttpBatch&) = delete;
    HttpBatch& operator=(const HttpBatch&) = delete;

    // Queues request under tag. Queued requests start lowest tag first. May be called
    // from the finished handler while Run runs.
    void Add(std::size_t tag, HttpRequest request);

    // Runs until every queued request has ended, calling finished on this thread as each
    // ends (in the order they end). While pauseGate is paused no request is in flight:
    // the ones running are ended unreported and start again after the resume. False when
    // stop ended the run: the requests not reported by then never are, and the queue is
    // emptied. The stop token and pause gate of each request are not used.
    bool Run(const Finished& finished, std::stop_token stop, PauseGate* pauseGate = nullptr);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace patchwell
