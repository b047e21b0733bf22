/*
 * Exercises the CEthernet UDP transport and the CBootLoader port switch against plain Qt UDP
 * sockets that play the board, each bound to a loopback address of its own. Each test opens the
 * transport with a board address and port, then has it send to a peer, has peers write to it, or
 * both, and checks what arrives, what ReadUdpPort hands back and what the oversize and foreign
 * counters say. Reads never wait, so readNext polls them until bytes come or time runs out.
 * Closing drops the socket but keeps the counters until the next open. One test drives the
 * transport from a std::thread while the main thread echoes; the last shows that only the ETH port
 * type reaches the socket.
 */
#include "BootLoader.h"
#include "Ethernet.h"
#include "TestNet.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <thread>

#include <poll.h>

namespace {
// The port every Peer binds by default and every open names as the board's, so peers on different
// addresses can all use it at once.
constexpr quint16 BoardPort = 6234;

// A bare UDP peer on its own loopback address, standing in for the board.
struct Peer
{
    // A failed bind is kept in ok rather than asserted, so each test checks ok with QVERIFY before
    // it relies on the peer.
    explicit Peer(const QString &address, quint16 port = BoardPort) { ok = socket.bind(QHostAddress(address), port); }
    QUdpSocket socket;
    bool ok = false;
};

// Reads with the transport until it returns bytes or the time runs out; every call
// before that returned 0.
QByteArray readNext(CEthernet &eth, int maxLen, int timeoutMs = 5000)
{
    // The buffer holds 512 bytes and the tests pass a maxLen of 245, so any cut comes from maxLen
    // and never from the buffer.
    QByteArray buffer(512, '\0');
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // A 0 means nothing acceptable was queued yet, so the loop tries again rather than taking
        // it as an answer.
        const USHORT n = eth.ReadUdpPort(reinterpret_cast<BYTE *>(buffer.data()), maxLen);
        if (n > 0)
            return buffer.left(n);
        // A 1 ms pause keeps the loop from spinning while the datagram is still on its way.
        QThread::msleep(1);
    }
    // An empty result means the time ran out; the callers compare against non-empty bytes, so a
    // timeout shows up as a mismatch.
    return QByteArray();
}

quint16 localPort(CEthernet &eth)
{
    // Gives 0 when the transport holds no socket, so a test may ask for the port in any state.
    return eth.Qsocket ? eth.Qsocket->localPort() : 0;
}
} // namespace

// Each slot builds its own transport and peers, so no state carries from one test to the next.
class tst_Ethernet : public QObject
{
    Q_OBJECT

private slots:
    void nothingPendingReturnsAtOnce();
    void sendIsOneDatagramToTheBoard();
    void longDatagramIsCut();
    void oversizeDatagramsAreCounted();
    void strangerAndEmptyDatagramsAreDropped();
    void openWhileOpenKeepsAddress();
    void closeIsHarmlessInAnyState();
    void descriptorWaitsForTheNextDatagram();
    void invalidAddressSendsNothing();
    void usedFromAnotherThread();
    void portTypeSelectsTransport_data();
    void portTypeSelectsTransport();
};

void tst_Ethernet::nothingPendingReturnsAtOnce()
{
    CEthernet eth;
    // No peer is bound here: opening succeeds with nothing listening at the board's address.
    QCOMPARE(eth.OpenUdpPort(BoardPort, TestAddress(30).toStdString()), TRUE);
    QCOMPARE(eth.GetSocketOpenStatus(), TRUE);
    QVERIFY(localPort(eth) != 0);
    BYTE buffer[16];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(int(eth.ReadUdpPort(buffer, sizeof buffer)), 0);
    // A read with nothing queued must return 0 at once; one second is a loose bound that only a
    // blocking wait would exceed.
    QVERIFY(timer.elapsed() < 1000);
}

void tst_Ethernet::sendIsOneDatagramToTheBoard()
{
    Peer board(TestAddress(31));
    QVERIFY(board.ok);
    CEthernet eth;
    QCOMPARE(eth.OpenUdpPort(BoardPort, TestAddress(31).toStdString()), TRUE);
    const QByteArray frame = QByteArray::fromHex("0110012110100401020304");
    eth.SendUdpPort(reinterpret_cast<const BYTE *>(frame.constData()), frame.size());

    QTRY_VERIFY(board.socket.hasPendingDatagrams());
    const QNetworkDatagram got = board.socket.receiveDatagram();
    QCOMPARE(got.data(), frame);
    // The datagram leaves from the transport's own bound port, so the board's replies to that port
    // come back to the same socket.
    QCOMPARE(got.senderPort(), int(localPort(eth)));
    // One send gives exactly one datagram, with nothing split off after it.
    QVERIFY(!board.socket.hasPendingDatagrams());
}

void tst_Ethernet::longDatagramIsCut()
{
    Peer board(TestAddress(32));
    QVERIFY(board.ok);
    CEthernet eth;
    eth.OpenUdpPort(BoardPort, TestAddress(32).toStdString());
    QByteArray big(300, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i);
    board.socket.writeDatagram(big, QHostAddress("127.0.0.1"), localPort(eth));
    board.socket.writeDatagram(QByteArray("next"), QHostAddress("127.0.0.1"), localPort(eth));

    QCOMPARE(readNext(eth, 245), big.left(245));
    // The rest of the long datagram is gone, not read as the next one.
    QCOMPARE(readNext(eth, 245), QByteArray("next"));
}

void tst_Ethernet::oversizeDatagramsAreCounted()
{
    // Longer than any answer: counted whether read (cut) or dropped unread, from the
    // board only; a stranger's long datagram is a foreign one.
    Peer board(TestAddress(4, 25));
    // The stranger binds its own address, so the transport can tell its datagrams from the board's
    // by sender.
    Peer stranger(TestAddress(5, 25));
    QVERIFY(board.ok && stranger.ok);
    CEthernet eth;
    QCOMPARE(eth.OpenUdpPort(BoardPort, TestAddress(4, 25).toStdString()), TRUE);
    QCOMPARE(eth.OversizeDatagrams(), 0u);
    const QHostAddress to("127.0.0.1");
    const quint16 port = localPort(eth);
    // Sizes chosen around the 245-byte limit: 246 is one over and is cut, 245 fits exactly and is
    // not counted, and the stranger's 400 is foreign rather than oversize.
    board.socket.writeDatagram(QByteArray(246, 'a'), to, port);
    board.socket.writeDatagram(QByteArray(245, 'b'), to, port);
    stranger.socket.writeDatagram(QByteArray(400, 'c'), to, port);
    board.socket.writeDatagram(QByteArray(300, 'd'), to, port);
    board.socket.writeDatagram(QByteArray(1000, 'e'), to, port);
    board.socket.writeDatagram(QByteArray(10, 'f'), to, port);

    QCOMPARE(readNext(eth, 245), QByteArray(245, 'a'));
    QCOMPARE(readNext(eth, 245), QByteArray(245, 'b'));
    // The stranger's 400 bytes sit between 'b' and 'd' and are skipped inside this read, so the
    // next bytes returned are the 'd' datagram.
    QCOMPARE(readNext(eth, 245), QByteArray(245, 'd'));
    // Waits until the 1000- and 10-byte datagrams are queued; discarding before they arrive would
    // leave the oversize count one short.
    QTRY_VERIFY(eth.Qsocket->hasPendingDatagrams());
    eth.DiscardPendingDatagrams();
    QVERIFY(!eth.Qsocket->hasPendingDatagrams());
    // Three oversize: 246 and 300 read and cut, 1000 dropped unread by the discard; the 245 and
    // the 10 are not over the limit.
    QCOMPARE(eth.OversizeDatagrams(), 3u);
    QCOMPARE(eth.ForeignDatagrams(), 1u);

    // A new socket counts afresh.
    eth.CloseUdpPort();
    // Closing keeps the counts; only the next open starts them again from zero.
    QCOMPARE(eth.OversizeDatagrams(), 3u);
    QCOMPARE(eth.OpenUdpPort(BoardPort, TestAddress(4, 25).toStdString()), TRUE);
    QCOMPARE(eth.OversizeDatagrams(), 0u);
    QCOMPARE(eth.ForeignDatagrams(), 0u);
}

void tst_Ethernet::strangerAndEmptyDatagramsAreDropped()
{
    Peer board(TestAddress(33));
    Peer stranger(TestAddress(34));
    QVERIFY(board.ok && stranger.ok);
    CEthernet eth;
    eth.OpenUdpPort(BoardPort, TestAddress(33).toStdString());
    const QHostAddress to("127.0.0.1");

    stranger.socket.writeDatagram(QByteArray("forged"), to, localPort(eth));
    // An empty datagram from the board itself is dropped like the stranger's, so neither can pass
    // as a reply.
    board.socket.writeDatagram(QByteArray(), to, localPort(eth));
    board.socket.writeDatagram(QByteArray("answer"), to, localPort(eth));

    QCOMPARE(readNext(eth, 245), QByteArray("answer"));
    BYTE buffer[16];
    // The dropped datagrams were taken off the queue, not left behind: after the answer the read
    // returns 0 and nothing is pending.
    QCOMPARE(int(eth.ReadUdpPort(buffer, sizeof buffer)), 0);
    QVERIFY(!eth.Qsocket->hasPendingDatagrams());
}

void tst_Ethernet::openWhileOpenKeepsAddress()
{
    CEthernet eth;
    QCOMPARE(eth.OpenUdpPort(BoardPort, TestAddress(35).toStdString()), TRUE);
    const quint16 port = localPort(eth);
    // A second open while the socket is open still reports TRUE, but the first address, port and
    // local socket stay in force.
    QCOMPARE(eth.OpenUdpPort(7000, TestAddress(36).toStdString()), TRUE);
    QCOMPARE(eth._ip, std::string(TestAddress(35).toStdString()));
    QCOMPARE(eth._port, int(BoardPort));
    QCOMPARE(localPort(eth), port);

    // After a close the next open takes the new address on a fresh socket.
    eth.CloseUdpPort();
    QCOMPARE(eth.GetSocketOpenStatus(), FALSE);
    QCOMPARE(eth.OpenUdpPort(7000, TestAddress(36).toStdString()), TRUE);
    QCOMPARE(eth._ip, std::string(TestAddress(36).toStdString()));
    QCOMPARE(eth._port, 7000);
}

void tst_Ethernet::closeIsHarmlessInAnyState()
{
    Peer board(TestAddress(37));
    QVERIFY(board.ok);
    CEthernet eth;
    // Close, send and read on a never-opened transport must do nothing: no crash, status FALSE,
    // read 0.
    eth.CloseUdpPort(); // never opened
    QCOMPARE(eth.GetSocketOpenStatus(), FALSE);
    BYTE buffer[8] = {1, 2, 3};
    eth.SendUdpPort(buffer, 3);
    QCOMPARE(int(eth.ReadUdpPort(buffer, sizeof buffer)), 0);

    eth.OpenUdpPort(BoardPort, TestAddress(37).toStdString());
    eth.CloseUdpPort();
    // A second close in a row must be as harmless as the first.
    eth.CloseUdpPort();
    QCOMPARE(eth.GetSocketOpenStatus(), FALSE);
    eth.SendUdpPort(buffer, 3);
    QCOMPARE(int(eth.ReadUdpPort(buffer, sizeof buffer)), 0);
    // Gives a stray datagram 50 ms to arrive before asserting that none did.
    QTest::qWait(50);
    QVERIFY(!board.socket.hasPendingDatagrams());
}

void tst_Ethernet::descriptorWaitsForTheNextDatagram()
{
    // What the worker sleeps on: readable exactly while a datagram is queued, and only
    // while the socket is bound.
    const auto readable = [](int fd, int timeoutMs) {
        // poll with this timeout answers whether a read would find data; a 0 timeout checks the
        // state now without waiting.
        pollfd p{fd, POLLIN, 0};
        // Readable only when poll reports exactly the one descriptor and POLLIN is among its
        // events.
        return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
    };
    Peer board(TestAddress(68));
    QVERIFY(board.ok);
    CEthernet eth;
    // No socket yet, so there is no descriptor to sleep on.
    QCOMPARE(eth.SocketDescriptor(), -1);
    QCOMPARE(eth.OpenUdpPort(BoardPort, TestAddress(68).toStdString()), TRUE);
    const int fd = eth.SocketDescriptor();
    QVERIFY(fd >= 0);
    QVERIFY(!readable(fd, 0));

    // The socket listens on every local address: the board's own will do.
    board.socket.writeDatagram(QByteArray("answer"), QHostAddress(TestAddress(68)), localPort(eth));
    // Waits up to 5 s for the datagram to make the descriptor readable.
    QVERIFY(readable(fd, 5000));
    QCOMPARE(readNext(eth, 245), QByteArray("answer"));
    // Once the only datagram is read, the descriptor is no longer readable, so a worker sleeping
    // on it will not wake for nothing.
    QVERIFY(!readable(fd, 0));

    eth.CloseUdpPort();
    // After close the descriptor is gone again.
    QCOMPARE(eth.SocketDescriptor(), -1);
}

void tst_Ethernet::invalidAddressSendsNothing()
{
    CEthernet eth;
    // The socket itself opens; there is just nowhere to send.
    QCOMPARE(eth.OpenUdpPort(BoardPort, "127.0.0.300"), TRUE);
    QCOMPARE(eth.GetSocketOpenStatus(), TRUE);
    const BYTE frame[] = {0x01, 0x02, 0x42, 0x20, 0x04};
    // The send has no valid address to go to; the test only needs it to return and the later read
    // to stay at 0.
    eth.SendUdpPort(frame, sizeof frame);
    BYTE buffer[8];
    QCOMPARE(int(eth.ReadUdpPort(buffer, sizeof buffer)), 0);
}

void tst_Ethernet::usedFromAnotherThread()
{
    // Opened here, used on a worker thread the way the engine does; any Qt warning
    // about notifiers or threads would abort the test.
    Peer board(TestAddress(38));
    QVERIFY(board.ok);
    CEthernet eth;
    QCOMPARE(eth.OpenUdpPort(BoardPort, TestAddress(38).toStdString()), TRUE);
    const QHostAddress to("127.0.0.1");
    const quint16 port = localPort(eth);
    constexpr int rounds = 50;

    // Atomic because the worker writes it while the main thread is running.
    std::atomic<int> echoed{0};
    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i) {
            // Each round sends its own index as one byte, so a stale echo from an earlier round
            // cannot pass as this round's answer.
            const BYTE ping[] = {BYTE(i)};
            eth.SendUdpPort(ping, 1);
            const QByteArray answer = readNext(eth, 245, 2000);
            if (answer == QByteArray(1, char(i)))
                ++echoed;
        }
    });
    // The board echoes each datagram back, from the main thread's event loop.
    QElapsedTimer timer;
    timer.start();
    int answered = 0;
    // Echoes until every round is answered or 20 s pass; waitForReadyRead(100) lets the loop check
    // the deadline in between.
    while (answered < rounds && timer.elapsed() < 20000) {
        if (board.socket.waitForReadyRead(100)) {
            while (board.socket.hasPendingDatagrams()) {
                board.socket.writeDatagram(board.socket.receiveDatagram().data(), to, port);
                ++answered;
            }
        }
    }
    worker.join();
    QCOMPARE(answered, rounds);
    // Every round must see its own echo, not just receive some datagram.
    QCOMPARE(echoed.load(), rounds);
}

void tst_Ethernet::portTypeSelectsTransport_data()
{
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<bool>("hasTransport");
    QTest::newRow("USB") << unsigned(USB) << false;
    QTest::newRow("COM") << unsigned(COM) << false;
    // Only the ETH row expects bytes to move; USB and COM must leave the open socket untouched.
    QTest::newRow("ETH") << unsigned(ETH) << true;
}

void tst_Ethernet::portTypeSelectsTransport()
{
    QFETCH(unsigned, type);
    QFETCH(bool, hasTransport);
    Peer board(TestAddress(39));
    QVERIFY(board.ok);
    CBootLoader engine;
    // A new engine starts on USB.
    QCOMPARE(engine.PortSelected, UINT(USB));
    // Opening with an address and port switches the engine to ETH.
    engine.OpenPort(BoardPort, TestAddress(39).toStdString());
    QCOMPARE(engine.PortSelected, UINT(ETH));
    QCOMPARE(engine.GetPortOpenStatus(), TRUE);
    // The type is changed after the open, so the socket stays open while WritePort and ReadPort
    // pick their transport by this value.
    engine.PortSelected = type;

    const char frame[] = {0x01, 0x02, 0x42, 0x20, 0x04};
    engine.WritePort(frame, sizeof frame);
    const quint16 port = localPort(engine.Ethernet);
    if (hasTransport) {
        QTRY_VERIFY(board.socket.hasPendingDatagrams());
        QCOMPARE(board.socket.receiveDatagram().data(), QByteArray(frame, sizeof frame));
    } else {
        // With no Ethernet transport, absence is checked by waiting 50 ms.
        QTest::qWait(50);
        QVERIFY(!board.socket.hasPendingDatagrams());
    }

    board.socket.writeDatagram(QByteArray("reply"), QHostAddress("127.0.0.1"), port);
    // The reply is queued on the socket whatever the type, so a 0 below means the engine did not
    // read it, not that nothing came.
    QTRY_VERIFY(engine.Ethernet.Qsocket->hasPendingDatagrams());
    char buffer[16];
    // 5 is the length of "reply"; the other types return 0 and leave it queued.
    QCOMPARE(int(engine.ReadPort(buffer, sizeof buffer)), hasTransport ? 5 : 0);
    engine.ClosePort();
    QCOMPARE(engine.GetPortOpenStatus(), FALSE);
}

QTEST_GUILESS_MAIN(tst_Ethernet)
#include "tst_ethernet.moc"
