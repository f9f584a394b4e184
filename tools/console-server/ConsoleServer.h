#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace patchwell {

struct ConsoleServerOptions
{
    std::string host = "127.0.0.1";
    int port = 0; // 0: any free port
    // Both set: HTTPS with this certificate; both empty: plain HTTP.
    std::string certFile;
    std::string keyFile;
    std::string catalogueFolder; // empty: the sample catalogue of the source tree
    std::array<std::uint8_t, 8> scrambleKey{};
    // Misbehaviour for every path that starts with the prefix, written like a query
    // string: "fault=drop|drop-once|404|500|204|205|no-length|hang", "latency=MS",
    // "throttle=BYTES/S", "drop-at=BYTES", "size=BYTES" (packages, and the size list says
    // so), "version=N" (another
    // body under the same path, with other validators), "validators=none" (no ETag or
    // Last-Modified), "ranges=ignore" (the whole body whatever Range asks). A request's
    // own query string wins.
    std::vector<std::pair<std::string, std::string>> misbehaviour;
    // Set: every package the catalogue names is served as a CAB signed by a sample
    // publisher, whose CA (sample-root.crt) and keys are made in this folder the first
    // time (openssl, gcab and osslsigncode do the work).
    std::string signFolder;
};

// The sample publisher's name, as --publisher allows it, and its root's file name.
inline constexpr auto kSamplePublisher = "Patchwell Sample Publisher";
inline constexpr auto kSampleRootFile = "sample-root.crt";

// The sample management console and package server:
//   /uploaded/AppPolFile/Patchsize.BIN       the size list (plain INI)
//   /uploaded/AppPolFile/<database>.BIN      the six scrambled databases
//   /packages/...                            generated package files, with ETag and
//                                            Last-Modified; Range and If-Range supported
//   /redirect?to=PATH, /redirect-loop        redirects
// "{server}" in the catalogue becomes the address the server listens on.
class ConsoleServer
{
public:
    explicit ConsoleServer(ConsoleServerOptions options);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Binds and starts serving on a thread of its own. False with Error() set when the
    // catalogue cannot be read or the address cannot be bound.
    bool Start();
    void Stop();

    int Port() const { return m_port; }
    std::string Authority() const; // host:port
    std::string BaseUrl() const;   // scheme://host:port
    const std::string& Error() const { return m_error; }

    // Replaces the misbehaviour rules while running.
    void SetMisbehaviour(std::vector<std::pair<std::string, std::string>> rules);
    // How many requests arrived for a path (query string excluded).
    int RequestCount(const std::string& path) const;
    // The User-Agent and client port of the latest request for a path.
    std::string LastUserAgent(const std::string& path) const;
    int LastClientPort(const std::string& path) const;
    // Every request's path, in the order they arrived.
    std::vector<std::string> RequestLog() const;
    // Body bytes sent for a path, and how many of its requests asked for a range that
    // was served as one.
    std::int64_t BytesSent(const std::string& path) const;
    int RangesServed(const std::string& path) const;

    // The body the server sends for a database path, for tests and tools.
    std::string DatabaseBody(const std::string& name) const;

private:
    struct Behaviour;

    bool LoadCatalogue();
    // Makes (or reuses) the sample CA and a signed body for every package path.
    bool SignPackages();
    std::int64_t PackageSize(const std::string& path) const;
    void InstallRoutes();
    Behaviour BehaviourFor(const std::string& path,
                           const std::multimap<std::string, std::string>& query) const;
    // Sleeps, unless the server stops first. False when it stopped.
    bool Sleep(std::int64_t milliseconds) const;
    // Records a request; true when it is the first one for its path.
    bool Record(const std::string& path, const std::string& userAgent, int clientPort);

    ConsoleServerOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_error;
    std::map<std::string, std::string> m_plainDatabases; // name -> text with {server}
    // package path -> signed body, with --sign; read only once serving started.
    std::map<std::string, std::shared_ptr<const std::string>> m_signedBodies;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_stopping;
    bool m_stopped = false;
    std::vector<std::pair<std::string, std::string>> m_rules;
    std::map<std::string, int> m_requestCounts;
    std::map<std::string, std::string> m_userAgents;
    std::map<std::string, int> m_clientPorts;
    std::vector<std::string> m_requestLog;
    std::map<std::string, std::int64_t> m_bytesSent;
    std::map<std::string, int> m_rangesServed;
};

} // namespace patchwell
