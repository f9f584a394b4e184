// Cold size queries over a link with a round-trip latency, against nginx on loopback
// answering over HTTP/1.1 and over HTTP/2, each behind a proxy that holds every byte for
// half the latency each way: QueryRemoteSizes on one against the other, in turns.
//   bench_sizes_http2 [COUNT [LATENCY_MS [ROUNDS]]]   (default 1000 packages, 20 ms, 5)

#include "platform/HttpBatch.h"
#include "transfer/RemoteSizeBatch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace patchwell;

namespace {

using Clock = std::chrono::steady_clock;

int ListenOnLoopback(int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::listen(listener, 1024);
    return listener;
}

int FreePort()
{
    int port = 0;
    ::close(ListenOnLoopback(port));
    return port;
}

int ConnectTo(int port)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(connection);
        return -1;
    }
    const int yes = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return connection;
}

// Forwards every connection to a target port, each byte held for `delay` in each
// direction, as a link with that one-way latency would.
class DelayProxy
{
public:
    DelayProxy(int target, std::chrono::milliseconds delay) : m_target(target), m_delay(delay)
    {
        m_listener = ListenOnLoopback(m_port);
        m_accepter = std::thread([this] { Accept(); });
    }
    ~DelayProxy()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_accepter.join();
        for (auto& pipe : m_pipes)
            pipe->Close();
        for (auto& pipe : m_pipes)
            pipe->Join();
    }
    int Port() const { return m_port; }

private:
    // One direction: a reader that stamps what arrives, a writer that sends it on time.
    class Pipe
    {
    public:
        Pipe(int from, int to, std::chrono::milliseconds delay) : m_from(from), m_to(to)
        {
            m_reader = std::thread([this] {
                char block[64 * 1024];
                for (;;) {
                    const ssize_t count = ::recv(m_from, block, sizeof block, 0);
                    std::lock_guard lock(m_mutex);
                    if (count <= 0) {
                        m_ended = true;
                        m_changed.notify_all();
                        return;
                    }
                    m_queue.emplace_back(Clock::now(),
                                         std::string(block, static_cast<std::size_t>(count)));
                    m_changed.notify_all();
                }
            });
            m_writer = std::thread([this, delay] {
                for (;;) {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] { return !m_queue.empty() || m_ended; });
                    if (m_queue.empty()) {
                        ::shutdown(m_to, SHUT_WR);
                        return;
                    }
                    auto [when, bytes] = std::move(m_queue.front());
                    m_queue.pop_front();
                    lock.unlock();
                    std::this_thread::sleep_until(when + delay);
                    std::size_t sent = 0;
                    while (sent < bytes.size()) {
                        const ssize_t count =
                            ::send(m_to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                        if (count <= 0)
                            return;
                        sent += static_cast<std::size_t>(count);
                    }
                }
            });
        }
        void Close() { ::shutdown(m_from, SHUT_RDWR); }
        void Join()
        {
            m_reader.join();
            m_writer.join();
        }

    private:
        int m_from;
        int m_to;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<std::pair<Clock::time_point, std::string>> m_queue;
        bool m_ended = false;
        std::thread m_reader;
        std::thread m_writer;
    };

    void Accept()
    {
        for (;;) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0 || m_stopping)
                return;
            const int yes = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            const int server = ConnectTo(m_target);
            if (server < 0) {
                ::close(client);
                continue;
            }
            m_pipes.push_back(std::make_unique<Pipe>(client, server, m_delay));
            m_pipes.push_back(std::make_unique<Pipe>(server, client, m_delay));
        }
    }

    int m_target;
    std::chrono::milliseconds m_delay;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::vector<std::unique_ptr<Pipe>> m_pipes;
    std::thread m_accepter;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int latency = argc > 2 ? std::stoi(argv[2]) : 20;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    QTemporaryDir folder;
    const QString root = folder.path();
    if (QProcess::execute(u"bash"_s, {QStringLiteral(PATCHWELL_SOURCE_DIR "/scripts/make-cert"),
                                      root + u"/cert"_s}) != 0) {
        std::fprintf(stderr, "bench_sizes_http2: scripts/make-cert failed\n");
        return 1;
    }
    QDir(root).mkpath(u"www"_s);
    QDir(root).mkpath(u"logs"_s);
    std::vector<std::int64_t> sizes;
    for (int i = 0; i < count; ++i) {
        sizes.push_back(100000 + i);
        QFile file(root + u"/www/p%1.msu"_s.arg(i));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(sizes.back())) {
            std::fprintf(stderr, "bench_sizes_http2: cannot write %s\n",
                         qPrintable(file.fileName()));
            return 1;
        }
    }
    const int http1 = FreePort();
    const int http2 = FreePort();
    const QString config = uR"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    default_type application/octet-stream;
    keepalive_requests 100000;
    http2_max_requests 100000;
    ssl_certificate %1/cert/server.crt;
    ssl_certificate_key %1/cert/server.key;
    server { listen 127.0.0.1:%2 ssl; root %1/www; }
    server { listen 127.0.0.1:%3 ssl http2; root %1/www; }
}
)"_s.arg(root)
                               .arg(http1)
                               .arg(http2);
    QFile configFile(root + u"/nginx.conf"_s);
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config.toUtf8()) < 0)
        return 1;
    configFile.close();
    QProcess nginx;
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.start(u"nginx"_s, {u"-p"_s, root, u"-c"_s, root + u"/nginx.conf"_s});
    if (!nginx.waitForStarted()) {
        std::fprintf(stderr,
                     "bench_sizes_http2: nginx does not start (scripts/setup installs it)\n");
        return 1;
    }
    for (int i = 0; i < 200 && !QFile::exists(root + u"/nginx.pid"_s); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::chrono::milliseconds oneWay(latency / 2);
    TransferOptions options;
    options.caFile = root + u"/cert/ca.crt"_s;
    const auto queriesFor = [&](int port) {
        std::vector<SizeQuery> queries;
        for (int i = 0; i < count; ++i)
            queries.push_back({u"https://127.0.0.1:%1/p%2.msu"_s.arg(port).arg(i)});
        return queries;
    };
    int wrong = 0;
    // A proxy of its own each time, on a port of its own: no connection is reused.
    const auto time = [&](int target) {
        const DelayProxy proxy(target, oneWay);
        const std::vector<SizeQuery> queries = queriesFor(proxy.Port());
        const auto start = Clock::now();
        QueryRemoteSizes(
            queries,
            [&](std::size_t index, std::int64_t size, const QString&) {
                wrong += size != sizes[index];
            },
            options);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::printf("bench_sizes_http2: %d cold sizes, %d ms round trip, nginx %s on loopback, "
                "%d rounds\n",
                count, latency, "HTTPS", rounds);
    std::vector<double> times1;
    std::vector<double> times2;
    for (int round = 0; round < rounds; ++round) {
        times1.push_back(time(http1));
        times2.push_back(time(http2));
    }
    const HttpBatchLimits limits;
    const double one = Median(times1);
    const double two = Median(times2);
    // Over HTTP/1.1 a query ended at its headers ends its connection too: each query
    // makes a connection of its own.
    std::printf("HTTP/1.1  %7.3f s  (%d per host, a connection each: floor %.2f s)\n", one,
                limits.perHost, 2 * count * latency / 1000.0 / limits.perHost);
    std::printf("HTTP/2    %7.3f s  (%d streams on one connection: floor %.2f s)\n", two,
                limits.perSharedHost, count * latency / 1000.0 / limits.perSharedHost);
    std::printf("ratio     %7.2f x  (HTTP/2 time / HTTP/1.1 time; goal: HTTP/2 under 0.5 s)\n",
                two / one);
    nginx.kill();
    nginx.waitForFinished();
    if (wrong != 0)
        std::printf("WRONG: %d sizes differ from the files\n", wrong);
    return wrong == 0 ? 0 : 1;
}
