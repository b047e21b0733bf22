#include "Ethernet.h"

#include "SocketText.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace {
// Every receive both takes the datagram off the queue and names its sender; MSG_TRUNC
// makes it report the datagram's whole length, however little of it is copied.
constexpr int RECEIVE_FLAGS = MSG_DONTWAIT | MSG_TRUNC;
} // namespace

CEthernet::CEthernet() = default;

CEthernet::~CEthernet()
{
    CloseUdpPort();
}

BOOL CEthernet::OpenUdpPort(USHORT udpSocket, const std::string &ip)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    if (Qsocket && Qsocket->state() == QAbstractSocket::BoundState)
        return TRUE;

    // The socket is opened on the caller's thread and then used on the worker. Taking
    // it out of every thread before it is bound means Qt never gives it a read
    // notifier: no event loop reads behind the lock's back, and no thread ever
    // toggles a notifier that belongs to another. Qt only binds and closes it; sends
    // and receives are single system calls on its descriptor, under the lock, so none
    // of Qt's error signals (which cannot cross threads) is ever raised.
    Qsocket = std::make_unique<QUdpSocket>();
    Qsocket->moveToThread(nullptr);
    Qsocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);

    _ip = ip;
    _port = udpSocket;
    Foreign = 0;
    FirstForeign.clear();
    Oversize = 0;
    SendErrno = 0;
    BoardValid = false;
    Board = sockaddr_in{};
    QHostAddress parsed;
    if (parsed.setAddress(QString::fromStdString(ip)) && parsed.protocol() == QAbstractSocket::IPv4Protocol) {
        BoardValid = true;
        Board.sin_family = AF_INET;
        Board.sin_port = htons(udpSocket);
        Board.sin_addr.s_addr = htonl(parsed.toIPv4Address());
    }

    return Qsocket->state() == QAbstractSocket::BoundState ? TRUE : FALSE;
}

int CEthernet::BoundDescriptor() const
{
    if (!Qsocket || Qsocket->state() != QAbstractSocket::BoundState)
        return -1;
    return static_cast<int>(Qsocket->socketDescriptor());
}

void CEthernet::SendUdpPort(const BYTE *buffer, INT bufflen)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    const int fd = BoundDescriptor();
    // Not a valid IPv4 address: there is nowhere to send, and the run ends unanswered.
    if (fd < 0 || bufflen <= 0 || !BoardValid)
        return;
    const ssize_t sent = sendto(fd, buffer, static_cast<std::size_t>(bufflen), 0,
                                reinterpret_cast<const sockaddr *>(&Board), sizeof Board);
    SendErrno = sent < 0 ? errno : 0;
    if (Tap && sent >= 0)
        Tap(true, buffer, static_cast<std::size_t>(bufflen));
}

void CEthernet::TapDatagrams(DatagramTap tap)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    Tap = std::move(tap);
}

bool CEthernet::FromBoard(const sockaddr_in &from, socklen_t fromLen, long length)
{
    if (!BoardValid)
        return false;
    const bool fromIpv4 = fromLen >= sizeof(sockaddr_in) && from.sin_family == AF_INET;
    if (!fromIpv4 || from.sin_addr.s_addr != Board.sin_addr.s_addr) {
        // Counted so that a run that hears only others can say so.
        if (fromIpv4 && Foreign++ == 0)
            FirstForeign = SenderText(from);
        return false;
    }
    // Read only in part; counted so that a board that answers only so can be told.
    if (length > static_cast<long>(RX_DATAGRAM_BYTES))
        ++Oversize;
    return length > 0;
}

USHORT CEthernet::ReadUdpPort(BYTE *buffer, INT MaxLen)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    const int fd = BoundDescriptor();
    if (fd < 0)
        return 0;
    const std::size_t room = static_cast<std::size_t>(std::clamp<INT>(MaxLen, 0, 0xFFFF));
    // Whatever comes, it is off the queue now, even an empty or foreign datagram, so
    // that it cannot stand in front of the board's answers for ever.
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t length = recvfrom(fd, buffer, room, RECEIVE_FLAGS, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (length < 0 || !FromBoard(from, fromLen, static_cast<long>(length)))
        return 0;
    const std::size_t taken = std::min(static_cast<std::size_t>(length), room);
    if (Tap)
        Tap(false, buffer, taken);
    return static_cast<USHORT>(taken);
}

void CEthernet::DiscardPendingDatagrams(int limit)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    const int fd = BoundDescriptor();
    if (fd < 0)
        return;
    for (int i = 0; i < limit; ++i) {
        char none = 0;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t length = recvfrom(fd, &none, 0, RECEIVE_FLAGS, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (length < 0)
            return;
        FromBoard(from, fromLen, static_cast<long>(length));
    }
}

unsigned CEthernet::ForeignDatagrams(std::string *firstFrom)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    if (firstFrom)
        *firstFrom = FirstForeign;
    return Foreign;
}

unsigned CEthernet::OversizeDatagrams()
{
    std::lock_guard<std::mutex> lock(SocketLock);
    return Oversize;
}

std::string CEthernet::SendError()
{
    std::lock_guard<std::mutex> lock(SocketLock);
    return SendErrno == 0 ? std::string() : SendErrorWords(SendErrno);
}

int CEthernet::SocketDescriptor()
{
    std::lock_guard<std::mutex> lock(SocketLock);
    return BoundDescriptor();
}

void CEthernet::CloseUdpPort()
{
    std::lock_guard<std::mutex> lock(SocketLock);
    // A bound UDP socket is not an open QIODevice, so close() alone would leave it bound.
    if (Qsocket && Qsocket->state() != QAbstractSocket::UnconnectedState)
        Qsocket->abort();
}

BOOL CEthernet::GetSocketOpenStatus()
{
    std::lock_guard<std::mutex> lock(SocketLock);
    return (Qsocket && Qsocket->state() == QAbstractSocket::BoundState) ? TRUE : FALSE;
}
