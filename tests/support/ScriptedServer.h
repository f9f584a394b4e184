#pragma once

#include "LoopbackPort.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace patchwell::test {

// A plain-HTTP server on 127.0.0.1 that answers each connection with the next of a list
// of raw responses, sent as written (a cut body, a wrong Content-Range...), and then
// closes it. It keeps each request's header block.
class ScriptedServer
{
public:
    explicit ScriptedServer(std::vector<std::string> responses)
        : m_responses(responses.begin(), responses.end())
    {
        // Started in the body because Serve() uses m_mutex and m_responses, which are declared
        // after m_thread and would not exist yet in its initialiser.
        m_thread = std::thread([this] { Serve(); });
    }

    ~ScriptedServer()
    {
        // Ends the accept that the serving thread waits in: Winsock's ends only when its
        // socket is closed.
#ifdef _WIN32
        m_port.Close();
#else
        ::shutdown(m_port.Socket(), loopback::kShutBoth);
#endif
        m_thread.join();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port.Port()) + path;
    }

    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Serve()
    {
        for (;;) {
            const loopback::Socket connection = ::accept(m_listening, nullptr, nullptr);
            if (connection == loopback::kNoSocket)
                return;
            std::string request;
            char block[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto count = ::recv(connection, block, sizeof block, 0);
                if (count <= 0)
                    break;
                request.append(block, static_cast<std::size_t>(count));
            }
            std::string response = "HTTP/1.1 500 Script Ended\r\nContent-Length: 0\r\n\r\n";
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
                if (!m_responses.empty()) {
                    response = m_responses.front();
                    m_responses.pop_front();
                }
            }
            std::size_t sent = 0;
            while (sent < response.size()) {
                const auto count =
                    ::send(connection, response.data() + sent,
                           static_cast<int>(response.size() - sent), loopback::kSendFlags);
                if (count <= 0)
                    break;
                sent += static_cast<std::size_t>(count);
            }
            ::shutdown(connection, loopback::kShutBoth);
            loopback::Close(connection);
        }
    }

    LoopbackPort m_port{true};
    // What the serving thread accepts on, taken before it starts.
    const loopback::Socket m_listening = m_port.Socket();
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::deque<std::string> m_responses;
    std::vector<std::string> m_requests;
};

} // namespace patchwell::test
