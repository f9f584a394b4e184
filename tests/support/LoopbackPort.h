#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace patchwell {

namespace loopback {
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kSendFlags = 0;
inline void Close(Socket socket)
{
    ::closesocket(socket);
}
// Winsock counts its users; every socket of the tests is made after this.
inline void StartSockets()
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kShutBoth = SHUT_RDWR;
// A client that went away must not end the test program.
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline void Close(Socket socket)
{
    ::close(socket);
}
inline void StartSockets() {}
#endif
} // namespace loopback

// A socket bound to a loopback port: listening (connections complete but are never
// answered) or closed again (connections are refused).
class LoopbackPort
{
public:
    explicit LoopbackPort(bool listen)
    {
        loopback::StartSockets();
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
            loopback::Close(m_socket);
            m_socket = loopback::kNoSocket;
        }
    }
    ~LoopbackPort() { Close(); }
    void Close()
    {
        if (m_socket != loopback::kNoSocket)
            loopback::Close(m_socket);
        m_socket = loopback::kNoSocket;
    }
    int Port() const { return m_port; }
    loopback::Socket Socket() const { return m_socket; }

private:
    loopback::Socket m_socket = loopback::kNoSocket;
    int m_port = 0;
};

} // namespace patchwell
