#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace patchwell {

// A socket bound to a loopback port: listening (connections complete but are never
// answered) or closed again (connections are refused).
class LoopbackPort
{
public:
    explicit LoopbackPort(bool listen)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (listen) {
            ::listen(m_socket, 8);
        } else {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    ~LoopbackPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    int Port() const { return m_port; }
    int Socket() const { return m_socket; }

private:
    int m_socket = -1;
    int m_port = 0;
};

} // namespace patchwell
