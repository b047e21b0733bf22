/*
 * Wraps one datagram socket per object in plain POSIX calls. A QHostAddress is converted to a
 * kernel sockaddr only when binding, and peer addresses stay in kernel form between Receive and
 * Send. Bind must succeed before Receive, Send or the local address queries have a descriptor to
 * use.
 */
#include "UdpEndpoint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

PeerAddress ToPeer(const QHostAddress &address, quint16 port)
{
    PeerAddress peer;
    // Any address whose protocol is not IPv6 takes the IPv4 branch.
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&peer.storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, bytes.c, sizeof bytes.c);
        // An address without a scope gives an empty scope text, which toUInt turns into 0.
        a->sin6_scope_id = address.scopeId().toUInt();
        // length tells bind and sendto which of the two layouts the storage holds.
        peer.length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&peer.storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        peer.length = sizeof *a;
    }
    return peer;
}

} // namespace

UdpEndpoint::~UdpEndpoint()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool UdpEndpoint::Bind(const QHostAddress &address, quint16 port, QString &error)
{
    const PeerAddress local = ToPeer(address, port);
    // The socket family follows the address; SOCK_NONBLOCK makes recvfrom fail with EAGAIN instead
    // of blocking once the queue is empty.
    fd_ = ::socket(local.storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // If bind fails, the descriptor stays in fd_ and the destructor closes it.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr *>(&local.storage), local.length) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

long UdpEndpoint::Receive(std::uint8_t *data, std::size_t capacity, PeerAddress &from)
{
    for (;;) {
        // recvfrom overwrites length with the sender's address size, so it is reset to the full
        // storage before each try.
        from.length = sizeof from.storage;
        const ssize_t n = ::recvfrom(fd_, data, capacity, 0, reinterpret_cast<sockaddr *>(&from.storage), &from.length);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -1; // EAGAIN: nothing queued; an error report of an earlier send: nothing to read either
    }
}

bool UdpEndpoint::Send(const std::uint8_t *data, std::size_t len, const PeerAddress &to)
{
    ssize_t n;
    do {
        n = ::sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr *>(&to.storage), to.length);
    } while (n < 0 && errno == EINTR);
    // A datagram goes out whole or not at all, so anything but the full length counts as refused.
    return n == static_cast<ssize_t>(len);
}

QHostAddress UdpEndpoint::LocalAddress() const
{
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&s), &len) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&s));
}

// Reads the port back from the kernel, which also yields the port the kernel chose when Bind was
// given port 0.
quint16 UdpEndpoint::LocalPort() const
{
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&s), &len) != 0)
        return 0;
    if (s.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&s)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&s)->sin_port);
}

QString PeerText(const PeerAddress &peer)
{
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer.storage));
    // The family field tells which sockaddr layout holds the port, which ntohs converts from
    // network byte order.
    const quint16 port = peer.storage.ss_family == AF_INET6
                             ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer.storage)->sin6_port)
                             : ntohs(reinterpret_cast<const sockaddr_in *>(&peer.storage)->sin_port);
    return QString("%1:%2").arg(address.toString()).arg(port);
}
