#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class QSocketNotifier;

// What a scan's requests met on loopback, seen by raw sockets (root or CAP_NET_RAW):
// every UDP datagram to one port of a block of addresses, and every ICMP port
// unreachable the system sent back for one. The kernel drops ICMP errors that its rate
// limit refuses before they are sent, so what is seen here is what the sender could
// be told, whatever else the machine is doing. Kernel receive times order them.
class UnreachableTap
{
public:
    struct Seen
    {
        enum Kind { Request, Unreachable };
        Kind kind = Request;
        qint64 ns = 0;             // kernel receive time
        std::uint32_t address = 0; // the request's destination, host order
        std::uint32_t from = 0;    // the request's sender (Request only)
        std::uint16_t fromPort = 0;
        QByteArray payload; // the request's (Request only)
    };

    UnreachableTap();
    ~UnreachableTap();
    UnreachableTap(const UnreachableTap &) = delete;
    UnreachableTap &operator=(const UnreachableTap &) = delete;

    // Watches `port` on `network`/`prefix`; false with the reason when raw sockets are
    // refused (`refused` then says so, as against another failure).
    bool open(const QString &network, int prefix, std::uint16_t port, QString &error, bool *refused = nullptr);
    // Reads what is queued now; also done as it comes, inside an event loop.
    void read();
    // Everything seen so far, in the order the kernel received it.
    QList<Seen> seen();

private:
    void readSocket(int fd, Seen::Kind kind);

    int udp_ = -1;
    int icmp_ = -1;
    std::unique_ptr<QSocketNotifier> udpNotifier_;
    std::unique_ptr<QSocketNotifier> icmpNotifier_;
    std::uint16_t port_ = 0;
    QList<Seen> seen_;
};

// Sends, from `board`, the ICMP port unreachable that the system would send for a
// datagram from `host`:`hostPort` to `board`:`boardPort`, as a network reports one
// late. Raw sockets (root or CAP_NET_RAW); false with the reason otherwise.
bool SendPortUnreachable(const QString &board, std::uint16_t boardPort, const QString &host, std::uint16_t hostPort,
                         QString &error);
