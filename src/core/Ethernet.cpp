#include "Ethernet.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>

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
    // toggles a notifier that belongs to another. It is driven only by the
    // synchronous calls below, each under the lock.
    Qsocket = std::make_unique<QUdpSocket>();
    Qsocket->moveToThread(nullptr);
    Qsocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);

    _ip = ip;
    _port = udpSocket;
    Foreign = 0;
    FirstForeign.clear();
    BoardAddress = QHostAddress();
    QHostAddress parsed;
    if (parsed.setAddress(QString::fromStdString(ip)) && parsed.protocol() == QAbstractSocket::IPv4Protocol)
        BoardAddress = parsed;

    return Qsocket->state() == QAbstractSocket::BoundState ? TRUE : FALSE;
}

void CEthernet::SendUdpPort(const BYTE *buffer, INT bufflen)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    if (!Qsocket || Qsocket->state() != QAbstractSocket::BoundState || bufflen <= 0)
        return;
    // Not a valid IPv4 address: there is nowhere to send, and the run ends unanswered.
    if (BoardAddress.isNull())
        return;
    Qsocket->writeDatagram(reinterpret_cast<const char *>(buffer), bufflen, BoardAddress, static_cast<quint16>(_port));
}

USHORT CEthernet::ReadUdpPort(BYTE *buffer, INT MaxLen)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    if (!Qsocket || Qsocket->state() != QAbstractSocket::BoundState || !Qsocket->hasPendingDatagrams())
        return 0;

    // Always take the datagram off the queue, even an empty or foreign one, so that
    // it cannot stand in front of the board's answers for ever.
    const QNetworkDatagram datagram = Qsocket->receiveDatagram(std::max<INT>(MaxLen, 0));
    const QByteArray data = datagram.data();
    const QHostAddress sender = datagram.senderAddress();
    if (data.isEmpty() || BoardAddress.isNull() || !sender.isEqual(BoardAddress)) {
        // Counted so that a run that hears only others can say so.
        if (!BoardAddress.isNull() && !sender.isNull() && !sender.isEqual(BoardAddress) && Foreign++ == 0)
            FirstForeign = sender.toString().toStdString() + ":" + std::to_string(datagram.senderPort());
        return 0;
    }

    const int n = std::min<int>({data.size(), MaxLen, 0xFFFF});
    std::memcpy(buffer, data.constData(), static_cast<std::size_t>(n));
    return static_cast<USHORT>(n);
}

void CEthernet::DiscardPendingDatagrams(int limit)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    if (!Qsocket || Qsocket->state() != QAbstractSocket::BoundState)
        return;
    for (int i = 0; i < limit && Qsocket->hasPendingDatagrams(); ++i)
        Qsocket->receiveDatagram(0);
}

unsigned CEthernet::ForeignDatagrams(std::string *firstFrom)
{
    std::lock_guard<std::mutex> lock(SocketLock);
    if (firstFrom)
        *firstFrom = FirstForeign;
    return Foreign;
}

int CEthernet::SocketDescriptor()
{
    std::lock_guard<std::mutex> lock(SocketLock);
    if (!Qsocket || Qsocket->state() != QAbstractSocket::BoundState)
        return -1;
    return static_cast<int>(Qsocket->socketDescriptor());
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
