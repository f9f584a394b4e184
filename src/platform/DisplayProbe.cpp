/*
 * Decides from a process environment whether a display can be reached. DisplayReachable accepts a
 * set QT_QPA_PLATFORM as it is, then looks for the Wayland socket, then tries to connect to the X
 * server named by DISPLAY. An accepted connection is enough: nothing is sent over it.
 */
#include "platform/DisplayProbe.h"

#include "platform/SafeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// Display N listens on TCP port 6000 + N, so host:10 means port 6010.
constexpr int kX11BasePort = 6000;

bool ConnectsUnix(const QByteArray& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name begins with a null byte, which the zeroed address already holds.
    const std::size_t offset = abstract ? 1 : 0;
    // Leaves room for a final null byte; a longer path counts as unreachable rather than being
    // cut.
    if (path.size() + offset >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), static_cast<std::size_t>(path.size()));
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return false;
    // The exact length matters for an abstract name, where trailing zeros would be part of it.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    return ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool ConnectsTcp(const QByteArray& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool connected = false;
    // Tries each address found, IPv4 or IPv6, until one connects.
    for (addrinfo* at = found; at && !connected; at = at->ai_next) {
        const FileDescriptor socket(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, 0));
        connected = socket && ::connect(socket.Get(), at->ai_addr, at->ai_addrlen) == 0;
    }
    ::freeaddrinfo(found);
    return connected;
}

// DISPLAY is [host]:number[.screen]; no host (or "unix") is this machine's socket.
bool X11Reachable(const QString& display)
{
    // The last colon, as an IPv6 host has its own: "[::1]:0.1" gives host "[::1]" and number 0.
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0)
        return false;
    QString host = display.left(colon);
    const QString rest = display.mid(colon + 1);
    bool ok = false;
    const int number = rest.section(u'.', 0, 0).toInt(&ok);
    if (!ok || number < 0)
        return false;
    // The colon and number belong to the file's name, so display is passed whole.
    if (host.startsWith(u'/')) // a launchd-style socket path
        return ConnectsUnix(QFile::encodeName(display), false);
    if (host.isEmpty() || host == u"unix"_s) {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
        return ConnectsUnix(socket, false) || ConnectsUnix(socket, true);
    }
    // getaddrinfo takes an IPv6 address without brackets.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return ConnectsTcp(host.toUtf8(), kX11BasePort + number);
}

// Checks only that the path exists; "wayland-0" is looked up in XDG_RUNTIME_DIR.
bool WaylandReachable(const QProcessEnvironment& environment)
{
    const QString name = environment.value(u"WAYLAND_DISPLAY"_s);
    const QString path =
        QDir::isAbsolutePath(name) ? name : environment.value(u"XDG_RUNTIME_DIR"_s) + u'/' + name;
    return QFileInfo(path).exists();
}

} // namespace

bool DisplayReachable(const QProcessEnvironment& environment)
{
    if (!environment.value(u"QT_QPA_PLATFORM"_s).trimmed().isEmpty())
        return true;
    // A missing Wayland socket is not final: DISPLAY is tried next.
    if (!environment.value(u"WAYLAND_DISPLAY"_s).isEmpty() && WaylandReachable(environment))
        return true;
    const QString display = environment.value(u"DISPLAY"_s).trimmed();
    return !display.isEmpty() && X11Reachable(display);
}

} // namespace patchwell
