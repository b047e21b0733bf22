#pragma once

#include "BootLoaderTypes.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Loop {

// One board's non-blocking UDP socket: bound to an ephemeral port on any local address,
// each send one datagram to the board's address and port, and the transport's counters
// (datagrams from anyone else, the board's oversize ones, the latest send error). For
// one thread; no lock.
class BoardSocket
{
public:
    BoardSocket() = default;
    ~BoardSocket();
    BoardSocket(const BoardSocket &) = delete;
    BoardSocket &operator=(const BoardSocket &) = delete;

    // Opens the socket for ip:port (a dotted IPv4 address) and clears the counters; false
    // with the reason in `error` for an address that is not one, or a socket that cannot
    // be made or bound. An open socket is closed first.
    bool Open(const std::string &ip, std::uint16_t port, std::string *error);
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    int Descriptor() const { return Fd; }
    std::uint16_t LocalPort() const;
    const sockaddr_in &Board() const { return BoardAddress; }

    // Sends one datagram to the board; true when the kernel took it. A failure is only
    // recorded (SendError): a retry simply tries again.
    bool Send(const char *bytes, std::size_t length);
    // Takes one datagram off the socket into buffer[0 .. cap): its whole length (it may
    // be longer than cap) and its sender, or -1 when none is queued.
    long Receive(unsigned char *buffer, std::size_t cap, sockaddr_in &from);
    // One datagram of a batch: its first RX_DATAGRAM_BYTES bytes, its whole length and
    // its sender.
    struct Datagram
    {
        unsigned char bytes[RX_DATAGRAM_BYTES] = {};
        std::size_t length = 0;
        sockaddr_in from{};
    };
    // Takes up to `count` queued datagrams off the socket in one call, in the order they
    // came, as Receive takes each; how many (0 when none is queued). Fewer than `count`:
    // the socket was empty after them.
    int ReceiveBatch(Datagram *datagrams, int count);
    // Counts a datagram taken off the socket; true when it is the board's (its address
    // and port) and not empty, so that it is to be read.
    bool FromBoard(const sockaddr_in &from, std::size_t length);

    // Datagrams from anyone but the board, and the first one's sender ("ADDRESS:PORT").
    unsigned ForeignDatagrams(std::string *firstFrom = nullptr) const;
    // The board's datagrams longer than RX_DATAGRAM_BYTES.
    unsigned OversizeDatagrams() const { return Oversize; }
    // Why the latest send failed, in words; empty when it did not fail.
    std::string SendError() const;

    // As CEthernet::TapDatagrams: each datagram sent and each of the board's read.
    using DatagramTap = std::function<void(bool sent, const BYTE *bytes, std::size_t length)>;
    void TapDatagrams(DatagramTap tap) { Tap = std::move(tap); }
    void Tapped(bool sent, const unsigned char *bytes, std::size_t length) const
    {
        if (Tap)
            Tap(sent, bytes, length);
    }

private:
    int Fd = -1;
    sockaddr_in BoardAddress{};
    unsigned Foreign = 0;
    std::string FirstForeign;
    unsigned Oversize = 0;
    int SendErrno = 0;
    DatagramTap Tap;
};

} // namespace Loop
