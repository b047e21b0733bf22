#pragma once

#include "BootLoaderTypes.h"

#include <netinet/in.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QUdpSocket;

// One UDP socket to the board: each send is one datagram to the board's address and
// port; reads poll without blocking and take at most one datagram. Every operation
// holds the socket lock, so the socket may be opened on one thread and used on another.
class CEthernet
{
public:
    CEthernet();
    ~CEthernet();
    CEthernet(const CEthernet &) = delete;
    CEthernet &operator=(const CEthernet &) = delete;

    // Binds a fresh socket to an ephemeral local port for talking to ip:udpSocket.
    // While the socket is still open it is kept, with its earlier address and port.
    BOOL OpenUdpPort(USHORT udpSocket, const std::string &ip);
    // A failed send is only recorded (SendError): the retries simply try again.
    void SendUdpPort(const BYTE *buffer, INT bufflen);
    // Bytes of one pending datagram from the board (cut to MaxLen), or 0.
    USHORT ReadUdpPort(BYTE *buffer, INT MaxLen);
    void CloseUdpPort();
    BOOL GetSocketOpenStatus();
    // Takes every datagram already queued off the socket, unread (at most `limit`).
    void DiscardPendingDatagrams(int limit = 256);
    // Datagrams from any address but the board's since the socket was opened, and the
    // first one's sender as "ADDRESS:PORT" in `firstFrom` (when not null).
    unsigned ForeignDatagrams(std::string *firstFrom = nullptr);
    // Datagrams from the board longer than RX_DATAGRAM_BYTES since the socket was opened.
    unsigned OversizeDatagrams();
    // Why the latest send failed, in words ("network unreachable"); empty when it did
    // not fail or nothing was sent.
    std::string SendError();
    // The bound socket's descriptor, for a thread that waits until a datagram is
    // readable (it then reads it through ReadUdpPort); -1 when there is none.
    int SocketDescriptor();

    // Sees each datagram sent to the board and each of the board's taken off the socket,
    // on the thread that sends or reads it (the worker), under the socket lock; an empty
    // one (the default) sees none and costs one test per datagram.
    using DatagramTap = std::function<void(bool sent, const BYTE *bytes, std::size_t length)>;
    void TapDatagrams(DatagramTap tap);

    std::unique_ptr<QUdpSocket> Qsocket;
    std::string _ip;
    int _port = 0;

private:
    int BoundDescriptor() const;
    // Counts a datagram taken off the socket; true when it is one of the board's to read.
    bool FromBoard(const sockaddr_in &from, socklen_t fromLen, long length);

    std::mutex SocketLock;
    bool BoardValid = false;
    sockaddr_in Board{};
    unsigned Foreign = 0;
    std::string FirstForeign;
    unsigned Oversize = 0;
    int SendErrno = 0;
    DatagramTap Tap;
};
