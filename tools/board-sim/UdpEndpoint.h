#pragma once

#include <QHostAddress>
#include <QString>

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

// A peer's address as the kernel gives it, kept as is so that an answer goes back
// without a round trip through QHostAddress.
struct PeerAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// One non-blocking UDP socket on a plain descriptor. The simulator answers each
// datagram with one recvfrom and one sendto: QUdpSocket's readyRead path costs several
// more system calls and allocations per datagram, more than the exchange itself on
// loopback. Owns its descriptor; for one thread.
class UdpEndpoint
{
public:
    UdpEndpoint() = default;
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint &) = delete;
    UdpEndpoint &operator=(const UdpEndpoint &) = delete;

    // Binds without address sharing; false with the system's reason in `error`.
    bool Bind(const QHostAddress &address, quint16 port, QString &error);

    // The next queued datagram, at most `capacity` bytes of it (the rest is dropped);
    // -1 when none is queued.
    long Receive(std::uint8_t *data, std::size_t capacity, PeerAddress &from);

    // Sends one datagram; false (errno set) when the system refuses it.
    bool Send(const std::uint8_t *data, std::size_t len, const PeerAddress &to);

    int Descriptor() const { return fd_; }
    QHostAddress LocalAddress() const;
    quint16 LocalPort() const;

private:
    int fd_ = -1;
};

// "ADDRESS:PORT" of a peer, for messages.
QString PeerText(const PeerAddress &peer);
