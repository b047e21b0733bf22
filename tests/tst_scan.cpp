// ostrelin-cli --scan: the range parser's table, and the real program scanning loopback
// blocks (TestAddress(0, n)/28, one block per test function) that hold board
// simulators, plain sockets that count what arrives, or nothing at all.
#include "AnswerDatagrams.h"
#include "CliProcess.h"
#include "Firmware.h"
#include "RawIcmp.h"
#include "ScanRange.h"
#include "SimProcess.h"
#include "StrictMessages.h"
#include "TestNet.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const quint16 PORT = 6234;
// READ_BOOT_INFO as it must leave the host: the command byte and the CRC's high byte escaped.
const QByteArray REQUEST = QByteArray::fromHex("01100121101004");

// The block a test scans: TestAddress(0, subnet)/28, hosts 1..14.
QString Block(int subnet)
{
    return TestAddress(0, subnet) + "/28";
}

// The round-trip time counts from the first request, so a board slower than the tries'
// interval shows its own delay, not the time since the latest try. The simulator's
// delay is a coarse timer, which may fire up to 5 % early.
double SlowestFirstAnswer(int delayMs)
{
    return delayMs * 0.9;
}

int Requests(const SimProcess &sim)
{
    return sim.count("sent", "READ_BOOT_INFO") + sim.count("dropped-answer", "READ_BOOT_INFO");
}

// Plain sockets on port 6234 of every address of a block, network and broadcast
// included, that answer nothing and note each datagram with the time it came.
class Listeners
{
public:
    struct Arrival
    {
        qint64 ms;
        QByteArray data;
    };

    // All but `skipHost`, which a board may take.
    bool bind(int subnet, QString &error, int skipHost = -1)
    {
        clock_.start();
        for (int host = 0; host < 16; ++host) {
            auto socket = std::make_unique<QUdpSocket>();
            if (host == skipHost) {
                sockets_.push_back(std::move(socket));
                continue;
            }
            if (!socket->bind(QHostAddress(TestAddress(host, subnet)), PORT)) {
                error = QString("cannot bind %1:%2: %3")
                            .arg(TestAddress(host, subnet))
                            .arg(PORT)
                            .arg(socket->errorString());
                return false;
            }
            QUdpSocket *raw = socket.get();
            QObject::connect(raw, &QUdpSocket::readyRead, [this, raw, host] { read(raw, host); });
            sockets_.push_back(std::move(socket));
        }
        return true;
    }

    // What came to TestAddress(host, subnet), also what is still queued.
    const QList<Arrival> &arrivals(int host)
    {
        read(sockets_[size_t(host)].get(), host);
        return arrivals_[host];
    }

private:
    void read(QUdpSocket *socket, int host)
    {
        while (socket->hasPendingDatagrams())
            arrivals_[host].append({clock_.elapsed(), socket->receiveDatagram().data()});
    }

    QElapsedTimer clock_;
    std::vector<std::unique_ptr<QUdpSocket>> sockets_;
    QList<Arrival> arrivals_[16];
};

} // namespace

class tst_Scan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ranges_data();
    void ranges();
    void findsBoards_data();
    void findsBoards();
    void strangerIgnored_data();
    void strangerIgnored();
    void silentBlock_data();
    void silentBlock();
    void refusedAddresses_data();
    void refusedAddresses();
    void lateUnreachable();
    void usageErrors_data();
    void usageErrors();
    void versionAsUpgrade_data();
    void versionAsUpgrade();
    void answerDatagrams_data();
    void answerDatagrams();
};

void tst_Scan::initTestCase()
{
    InstallStrictMessageHandler();
    QVERIFY2(QFileInfo(CliProgram()).isExecutable(), "ostrelin-cli is not built");
    QVERIFY2(QFileInfo(SimProcess::program()).isExecutable(), qPrintable(SimProcess::program()));
}

void tst_Scan::ranges_data()
{
    // Parsed only: nothing is sent to these addresses.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first"); // empty: refused
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("canonical"); // or a word of the refusal
    QTest::addColumn<uint>("count");

    QTest::newRow("/24 without network and broadcast") << "127.168.50.0/24"
                                                       << "127.168.50.1"
                                                       << "127.168.50.254"
                                                       << "127.168.50.0/24" << 254u;
    QTest::newRow("/28 given by a host in it") << "127.10.0.7/28"
                                               << "127.10.0.1"
                                               << "127.10.0.14"
                                               << "127.10.0.0/28" << 14u;
    QTest::newRow("/16, the largest") << "127.16.9.9/16"
                                      << "127.16.0.1"
                                      << "127.16.255.254"
                                      << "127.16.0.0/16" << 65534u;
    QTest::newRow("/30") << "127.11.2.4/30"
                         << "127.11.2.5"
                         << "127.11.2.6"
                         << "127.11.2.4/30" << 2u;
    QTest::newRow("/31 has no network or broadcast") << "127.11.2.5/31"
                                                     << "127.11.2.4"
                                                     << "127.11.2.5"
                                                     << "127.11.2.4/31" << 2u;
    QTest::newRow("/32 is one address") << "127.11.2.3/32"
                                        << "127.11.2.3"
                                        << "127.11.2.3"
                                        << "127.11.2.3/32" << 1u;
    QTest::newRow("/24 across an octet") << "127.11.255.0/24"
                                         << "127.11.255.1"
                                         << "127.11.255.254"
                                         << "127.11.255.0/24" << 254u;
    QTest::newRow("last octet range") << "127.168.50.10-19"
                                      << "127.168.50.10"
                                      << "127.168.50.19"
                                      << "127.168.50.10-19" << 10u;
    QTest::newRow("range of one") << "127.168.50.7-7"
                                  << "127.168.50.7"
                                  << "127.168.50.7"
                                  << "127.168.50.7-7" << 1u;
    QTest::newRow("range to 255, asked for") << "127.168.50.250-255"
                                             << "127.168.50.250"
                                             << "127.168.50.255"
                                             << "127.168.50.250-255" << 6u;
    QTest::newRow("range from 0") << "127.168.50.0-3"
                                  << "127.168.50.0"
                                  << "127.168.50.3"
                                  << "127.168.50.0-3" << 4u;
    QTest::newRow("one address") << "127.168.50.2"
                                 << "127.168.50.2"
                                 << "127.168.50.2"
                                 << "127.168.50.2" << 1u;
    QTest::newRow("just below multicast") << "223.255.255.0/24"
                                          << "223.255.255.1"
                                          << "223.255.255.254"
                                          << "223.255.255.0/24" << 254u;

    const auto refused = [](const char *name, const char *text, const char *word) {
        QTest::newRow(name) << text << QString() << QString() << word << 0u;
    };
    refused("/15 is more than a /16", "127.10.0.0/15", "at most a /16");
    refused("/0", "0.0.0.0/0", "at most a /16");
    refused("prefix 33", "127.10.0.0/33", "not a block");
    refused("empty prefix", "127.10.0.0/", "not a block");
    refused("prefix with a leading zero", "127.10.0.0/024", "not a block");
    refused("negative prefix", "127.10.0.0/-1", "not a block");
    refused("two prefixes", "127.10.0.0/24/24", "not a block");
    refused("block of a short address", "10.0.0/24", "not a block");
    refused("range ends before it starts", "127.168.50.19-10", "ends before it starts");
    refused("range past 255", "127.168.50.10-256", "not a range");
    refused("range without its end", "127.168.50.10-", "not a range");
    refused("range end with a leading zero", "127.168.50.1-09", "not a range");
    refused("range end in hex", "127.168.50.1-0x20", "not a range");
    refused("range end with a sign", "127.168.50.1-+9", "not a range");
    refused("range of two addresses", "127.168.50.1-127.168.50.9", "not a range");
    refused("range of three octets", "127.168.50-60", "not a range");
    refused("two ranges", "127.168.50.1-5-9", "not a range");
    refused("octal-looking octet", "127.168.50.010", "not an IPv4 address");
    refused("short form", "127.1", "not an IPv4 address");
    refused("leading space", " 127.10.0.1", "not an IPv4 address");
    refused("trailing space", "127.10.0.1 ", "not an IPv4 address");
    refused("empty", "", "not an IPv4 address");
    refused("host name", "board.local", "not an IPv4 address");
    refused("multicast address", "239.1.1.1", "multicast");
    refused("the first multicast address", "224.0.0.0", "multicast");
    refused("a /32 of the first multicast address", "224.0.0.0/32", "multicast");
    refused("multicast block", "224.0.0.0/24", "multicast");
    refused("limited broadcast", "255.255.255.255", "multicast");
    refused("range into reserved", "240.0.0.1-9", "multicast");
}

void tst_Scan::ranges()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, canonical);
    QFETCH(uint, count);

    ScanRange range;
    range.text = "untouched";
    std::string error;
    const bool ok = ParseScanRange(text.toStdString(), range, error);
    if (first.isEmpty()) {
        QVERIFY2(!ok, qPrintable("taken as " + QString::fromStdString(range.text)));
        QVERIFY2(QString::fromStdString(error).contains(canonical), error.c_str());
        QCOMPARE(QString::fromStdString(range.text), QString("untouched"));
        return;
    }
    QVERIFY2(ok, error.c_str());
    QCOMPARE(range.first, QHostAddress(first).toIPv4Address());
    QCOMPARE(range.last, QHostAddress(last).toIPv4Address());
    QCOMPARE(range.Count(), count);
    QCOMPARE(QString::fromStdString(range.text), canonical);
    QVERIFY(range.Contains(range.first) && range.Contains(range.last));
    QVERIFY(!range.Contains(range.first - 1) && !range.Contains(range.last + 1));
}

void tst_Scan::findsBoards_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("port");
    QTest::newRow("lines") << "lines" << 6234;
    QTest::newRow("quiet: addresses only") << "quiet" << 6234;
    QTest::newRow("quiet, another port: ADDRESS:PORT, a boards file") << "quiet" << 6300;
    QTest::newRow("json") << "json" << 6234;
}

// Three boards in a block of 14 addresses: one quick, one slower than the time between
// tries, one whose first answer is lost. All three are found with their versions, in
// address order, and nobody else; each board is asked again only while it is silent.
void tst_Scan::findsBoards()
{
    QFETCH(QString, format);
    QFETCH(int, port);
    const int subnet = 1;
    const int slowDelayMs = 600;
    const int timeoutMs = 400; // below the slow board's delay, and the tries end well after it
    struct Board
    {
        int host;
        QString version;
        QStringList faults;
    };
    // Given out of address order, so that the order of the output is the scan's own.
    // Seed 3 loses the first answer and delivers the second.
    const QList<Board> boards = {{12, "3.14", {"--drop-answers", "0.5", "--seed", "3"}},
                                 {3, "2.7", {}},
                                 {7, "1.0", {"--delay-ms", QString::number(slowDelayMs)}}};
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (const Board &board : boards) {
        sims.push_back(std::make_unique<SimProcess>(QStringList{"--ip", TestAddress(board.host, subnet), "--version",
                                                                board.version, "--port", QString::number(port)}
                                                    + board.faults));
        QVERIFY2(sims.back()->start(), qPrintable(sims.back()->errorString()));
    }

    QStringList arguments{"--scan", Block(subnet), "--timeout", QString::number(timeoutMs)};
    if (port != 6234)
        arguments << "--port" << QString::number(port);
    if (format == "quiet")
        arguments << "--quiet";
    if (format == "json")
        arguments << "--json";
    CliResult result;
    QString error;
    QVERIFY2(RunCli(arguments, result, error), qPrintable(error));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());

    const QStringList addresses{TestAddress(3, subnet), TestAddress(7, subnet), TestAddress(12, subnet)};
    // In hexadecimal, as the window and an upgrade print them: 3.14 is "3:e".
    const QStringList versions{"2:7", "1:0", "3:e"};
    const QStringList lines = Lines(result.out);
    if (format == "quiet") {
        QStringList expected = addresses;
        if (port != 6234)
            expected.replaceInStrings(QRegularExpression("$"), ":" + QString::number(port));
        QCOMPARE(lines, expected);
    } else if (format == "lines") {
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 3; ++i) {
            const QRegularExpressionMatch m =
                QRegularExpression(R"(^(\S+) +([0-9a-f]+:[0-9a-f]+) +(\d+\.\d) ms$)").match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(m.captured(1), addresses[i]);
            QCOMPARE(m.captured(2), versions[i]);
            if (i == 1)
                QVERIFY2(m.captured(3).toDouble() >= SlowestFirstAnswer(slowDelayMs), qPrintable(lines[i]));
        }
        QCOMPARE(lines[3], QString("3 bootloaders answered out of 14 addresses"));
    } else {
        const QList<QJsonObject> events = JsonLines(result.out, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(events.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(events[i]["event"].toString(), QString("found"));
            QCOMPARE(events[i]["address"].toString(), addresses[i]);
            QCOMPARE(events[i]["version"].toString(), versions[i]);
            QCOMPARE(QString("%1:%2").arg(events[i]["major"].toInt(), 0, 16).arg(events[i]["minor"].toInt(), 0, 16),
                     versions[i]);
        }
        QVERIFY2(events[1]["rttMs"].toDouble() >= SlowestFirstAnswer(slowDelayMs), qPrintable(lines[1]));
        QCOMPARE(events[0]["requests"].toInt(), 1);
        QCOMPARE(events[2]["requests"].toInt(), 2);
        QCOMPARE(events[3]["event"].toString(), QString("scanned"));
        QCOMPARE(events[3]["range"].toString(), Block(subnet));
        QCOMPARE(events[3]["answered"].toInt(), 3);
        QCOMPARE(events[3]["addresses"].toInt(), 14);
        QCOMPARE(events[3]["status"].toInt(), 0);
    }

    // What the boards saw: READ_BOOT_INFO only; the quick one asked once, the slow one
    // asked again before its answer came, the lossy one exactly once more.
    const SimProcess &lossy = *sims[0];
    const SimProcess &quick = *sims[1];
    const SimProcess &slow = *sims[2];
    for (const auto &sim : sims) {
        for (const TranscriptEntry &entry : sim->transcript())
            QCOMPARE(entry.command, QString("READ_BOOT_INFO"));
    }
    QCOMPARE(Requests(quick), 1);
    QVERIFY2(Requests(slow) >= 2 && Requests(slow) <= 3, qPrintable(QString::number(Requests(slow))));
    const QList<TranscriptEntry> lossyEntries = lossy.transcript();
    QCOMPARE(lossyEntries.size(), 2);
    QCOMPARE(lossyEntries[0].answer, QString("dropped-answer"));
    QCOMPARE(lossyEntries[1].answer, QString("sent"));
    QVERIFY2(lossyEntries[1].timeMs - lossyEntries[0].timeMs >= timeoutMs / 2,
             qPrintable(QString::number(lossyEntries[1].timeMs - lossyEntries[0].timeMs)));
}

void tst_Scan::strangerIgnored_data()
{
    QTest::addColumn<QString>("stranger");
    QTest::addColumn<QStringList>("options");
    const int subnet = 2;
    QTest::newRow("outside the block") << TestAddress(4, 9) << QStringList();
    QTest::newRow("the block's network address") << TestAddress(0, subnet) << QStringList();
    QTest::newRow("the block's broadcast address") << TestAddress(15, subnet) << QStringList();
    // Five a second: the board (host 5) is asked 1.8 s before host 14, whose answer
    // comes with the board's.
    QTest::newRow("an address of the block not asked yet")
        << TestAddress(14, subnet) << QStringList{"--rate", "5", "--tries", "1"};
}

// A well-formed READ_BOOT_INFO answer that comes, first, from an address the scan did
// not ask (or not yet) is not a board; the board's own answer is.
void tst_Scan::strangerIgnored()
{
    QFETCH(QString, stranger);
    QFETCH(QStringList, options);
    const int subnet = 2;
    SimProcess sim({"--ip", TestAddress(5, subnet), "--stranger", stranger});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    CliResult result;
    QString error;
    QVERIFY2(RunCli(QStringList{"--scan", Block(subnet), "--json"} + options, result, error), qPrintable(error));
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> events = JsonLines(result.out, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0]["event"].toString(), QString("found"));
    QCOMPARE(events[0]["address"].toString(), TestAddress(5, subnet));
    QCOMPARE(events[1]["answered"].toInt(), 1);

    const QList<TranscriptEntry> entries = sim.transcript();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].fields.value("stranger"), QString("sent"));
}

void tst_Scan::silentBlock_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("minSpreadMs"); // first to last request of the first round, at least

    QTest::newRow("defaults: 3 tries 300 ms apart") << QStringList() << 3 << 300 << 0;
    QTest::newRow("one try") << QStringList{"--tries", "1"} << 1 << 300 << 0;
    QTest::newRow("5 tries 200 ms apart") << QStringList{"--tries", "5", "--timeout", "200"} << 5 << 200 << 0;
    // 14 requests at 20 per second take at least 13 gaps of 50 ms.
    QTest::newRow("paced at 20/s") << QStringList{"--tries", "2", "--rate", "20"} << 2 << 300 << 450;
}

// Every address of a block is taken, but nobody answers: exit 3, and each host address
// got exactly the tries, each one the READ_BOOT_INFO frame, never sooner than the
// timeout after the one before; the network and broadcast addresses got nothing.
void tst_Scan::silentBlock()
{
    QFETCH(QStringList, options);
    QFETCH(int, tries);
    QFETCH(int, timeoutMs);
    QFETCH(int, minSpreadMs);
    const int subnet = 3;
    Listeners listeners;
    QString error;
    QVERIFY2(listeners.bind(subnet, error), qPrintable(error));

    CliResult result;
    QVERIFY2(RunCli(QStringList{"--scan", Block(subnet), "--json"} + options, result, error), qPrintable(error));
    QCOMPARE(result.exitCode, 3);
    const QList<QJsonObject> events = JsonLines(result.out, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0]["event"].toString(), QString("scanned"));
    QCOMPARE(events[0]["answered"].toInt(), 0);
    QCOMPARE(events[0]["addresses"].toInt(), 14);
    QCOMPARE(events[0]["sent"].toInt(), 14 * tries);
    QCOMPARE(events[0]["unreachable"].toInt(), 0);
    QCOMPARE(events[0]["status"].toInt(), 3);

    QCOMPARE(listeners.arrivals(0).size(), 0);
    QCOMPARE(listeners.arrivals(15).size(), 0);
    qint64 firstRoundStart = -1;
    qint64 firstRoundEnd = -1;
    for (int host = 1; host <= 14; ++host) {
        const QList<Listeners::Arrival> &got = listeners.arrivals(host);
        QCOMPARE(got.size(), tries);
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].data, REQUEST);
            // Arrivals are timed in this process, each a little late: allow for one
            // read late before one read at once, on a loaded machine.
            if (i > 0)
                QVERIFY2(got[i].ms - got[i - 1].ms >= timeoutMs / 2,
                         qPrintable(QString("host %1: %2 ms between tries").arg(host).arg(got[i].ms - got[i - 1].ms)));
        }
        if (host == 1)
            firstRoundStart = got[0].ms;
        firstRoundEnd = std::max(firstRoundEnd, got[0].ms);
    }
    QVERIFY2(firstRoundEnd - firstRoundStart >= minSpreadMs,
             qPrintable(QString("first round in %1 ms").arg(firstRoundEnd - firstRoundStart)));

    // The plain form says the same.
    QVERIFY2(RunCli({"--scan", Block(subnet), "--tries", "1", "--timeout", "10"}, result, error), qPrintable(error));
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(Lines(result.out), QStringList{"0 bootloaders answered out of 14 addresses"});
}

void tst_Scan::refusedAddresses_data()
{
    QTest::addColumn<int>("boardHost"); // 0: none
    QTest::newRow("nobody listens") << 0;
    QTest::newRow("one board among refusals") << 9;
}

// Where nothing listens, loopback answers with ICMP port unreachable: that address is
// marked by the request that drew the error and not asked again; the others are. The
// kernel may refuse errors under its rate limit, which older kernels share with the
// whole machine (a namespace of its own does not escape it there), so each address is
// judged by what came back for it on the wire: asked until its first error, or exactly
// the tries when none came.
void tst_Scan::refusedAddresses()
{
    QFETCH(int, boardHost);
    const int subnet = 4;
    const int tries = 3;
    UnreachableTap tap;
    QString tapError;
    bool refused = false;
    const bool tapped = tap.open(TestAddress(0, subnet), 28, PORT, tapError, &refused);
    QVERIFY2(tapped || refused, qPrintable(tapError));
    std::unique_ptr<SimProcess> sim;
    if (boardHost != 0) {
        sim = std::make_unique<SimProcess>(QStringList{"--ip", TestAddress(boardHost, subnet)});
        QVERIFY2(sim->start(), qPrintable(sim->errorString()));
    }
    CliResult result;
    QString error;
    // Wide apart, so that a request repeated after a refusal cannot go unseen.
    QVERIFY2(RunCli({"--scan", Block(subnet), "--json", "--tries", QString::number(tries), "--timeout", "500"}, result,
                    error),
             qPrintable(error));
    const QList<QJsonObject> events = JsonLines(result.out, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!events.isEmpty());
    const QJsonObject scanned = events.last();
    const int found = boardHost != 0 ? 1 : 0;
    QCOMPARE(result.exitCode, found ? 0 : 3);
    QCOMPARE(events.size(), 1 + found);
    QCOMPARE(scanned["answered"].toInt(), found);
    // It ends by itself after the last try's timeout, long before its own deadline (13 s).
    QVERIFY2(result.ms < 10000, qPrintable(QString("the scan took %1 ms").arg(result.ms)));
    if (sim)
        QCOMPARE(Requests(*sim), 1);
    const int sent = scanned["sent"].toInt();
    const int unreachable = scanned["unreachable"].toInt();
    QVERIFY2(sent >= 14 && sent <= found + tries * (14 - found), qPrintable(QString("%1 requests").arg(sent)));
    QVERIFY2(unreachable <= 14 - found, qPrintable(QString("%1 unreachable").arg(unreachable)));
    if (!tapped)
        QSKIP(qPrintable("each address's requests and errors need raw sockets (root or CAP_NET_RAW): " + tapError));

    QMap<quint32, int> requests;
    QMap<quint32, int> firstErrorAfter; // requests to the address when its first error came
    for (const UnreachableTap::Seen &s : tap.seen()) {
        if (s.kind == UnreachableTap::Seen::Request) {
            QCOMPARE(s.payload, REQUEST);
            ++requests[s.address];
        } else if (!firstErrorAfter.contains(s.address)) {
            firstErrorAfter[s.address] = requests.value(s.address);
        }
    }
    int seenUnreachable = 0;
    int seenSent = 0;
    for (int host = 0; host < 16; ++host) {
        const quint32 address = QHostAddress(TestAddress(host, subnet)).toIPv4Address();
        const int asked = requests.value(address);
        seenSent += asked;
        const QString what = QString("%1: %2 requests").arg(TestAddress(host, subnet)).arg(asked);
        if (host == 0 || host == 15) {
            QVERIFY2(asked == 0, qPrintable(what));
        } else if (host == boardHost) {
            QVERIFY2(asked == 1 && !firstErrorAfter.contains(address), qPrintable(what));
        } else if (firstErrorAfter.contains(address)) {
            ++seenUnreachable;
            QVERIFY2(asked == firstErrorAfter[address],
                     qPrintable(what + QString(", the first error after %1").arg(firstErrorAfter[address])));
        } else {
            QVERIFY2(asked == tries, qPrintable(what + ", no error came back"));
        }
    }
    QCOMPARE(sent, seenSent);
    QCOMPARE(unreachable, seenUnreachable);
}

// An ICMP error that comes late, after its address answered (as a network reports on an
// earlier request), leaves that board found; the same error for an address still being
// asked marks that one.
void tst_Scan::lateUnreachable()
{
    const int subnet = 6;
    UnreachableTap tap;
    QString error;
    bool refused = false;
    if (!tap.open(TestAddress(0, subnet), 28, PORT, error, &refused)) {
        QVERIFY2(refused, qPrintable(error));
        QSKIP(qPrintable("a late ICMP error is sent from a raw socket (root or CAP_NET_RAW): " + error));
    }
    const QString board = TestAddress(1, subnet);
    const QString silent = TestAddress(2, subnet);
    SimProcess sim({"--ip", board});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Listeners listeners; // the others listen and stay silent: no error of their own
    QVERIFY2(listeners.bind(subnet, error, 1), qPrintable(error));

    // Four requests a second, the board first: the scan lasts 3.5 s.
    QProcess scan;
    scan.start(CliProgram(), {"--scan", Block(subnet), "--json", "--rate", "4", "--tries", "1"});
    QVERIFY2(scan.waitForStarted(10000), qPrintable(scan.errorString()));
    auto stop = qScopeGuard([&scan] {
        if (scan.state() != QProcess::NotRunning) {
            scan.kill();
            scan.waitForFinished(5000);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("sent", "READ_BOOT_INFO"), 1, 10000);
    // The answer has left. Three requests later the scan has waited on its socket since
    // (it sends at most two between waits), so it has read the answer.
    const auto requestsSeen = [&tap] {
        const QList<UnreachableTap::Seen> seen = tap.seen();
        return int(std::count_if(seen.begin(), seen.end(), [](const UnreachableTap::Seen &s) {
            return s.kind == UnreachableTap::Seen::Request;
        }));
    };
    const int answeredAt = requestsSeen();
    QTRY_VERIFY_WITH_TIMEOUT(requestsSeen() >= answeredAt + 3, 10000);
    const UnreachableTap::Seen first = tap.seen().first();
    QCOMPARE(first.address, QHostAddress(board).toIPv4Address());
    const QString host = QHostAddress(first.from).toString();
    QVERIFY2(SendPortUnreachable(board, PORT, host, first.fromPort, error), qPrintable(error));
    QVERIFY2(SendPortUnreachable(silent, PORT, host, first.fromPort, error), qPrintable(error));

    QVERIFY2(scan.waitForFinished(30000), "the scan did not end");
    QCOMPARE(scan.exitCode(), 0);
    const QList<QJsonObject> events = JsonLines(scan.readAllStandardOutput(), error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0]["event"].toString(), QString("found"));
    QCOMPARE(events[0]["address"].toString(), board);
    QCOMPARE(events[1]["answered"].toInt(), 1);
    QCOMPARE(events[1]["unreachable"].toInt(), 1); // the silent one, by the same kind of error
}

void tst_Scan::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const int subnet = 5;
    const QString block = Block(subnet);
    const QString target = TestAddress(1, subnet);
    // A faulty parser that took the /15 would send to loopback only, at most one request a second.
    QTest::newRow("block larger than /16")
        << QStringList{"--scan", TestAddress(0, 0) + "/15", "--rate", "1", "--tries", "1"} << "at most a /16";
    QTest::newRow("malformed block") << QStringList{"--scan", TestAddress(0, subnet) + "/33"} << "not a block";
    QTest::newRow("malformed range") << QStringList{"--scan", target + "-"} << "not a range";
    QTest::newRow("range ends before it starts")
        << QStringList{"--scan", TestAddress(9, subnet) + "-1"} << "ends before it starts";
    QTest::newRow("malformed address") << QStringList{"--scan", TestNet() + ".05.1"} << "not an IPv4 address";
    QTest::newRow("with a firmware file") << QStringList{"--scan", block, "firmware.hex"} << "takes no firmware file";
    QTest::newRow("with --ip") << QStringList{"--scan", block, "--ip", target} << "--ip is for an upgrade";
    QTest::newRow("with --check") << QStringList{"--scan", block, "--check"} << "--check is for an upgrade";
    QTest::newRow("--rate without --scan")
        << QStringList{"--ip", target, "--rate", "10", "firmware.hex"} << "--rate needs --scan";
    QTest::newRow("--tries 0") << QStringList{"--scan", block, "--tries", "0"} << "--tries 0: not a number";
    QTest::newRow("--rate 0") << QStringList{"--scan", block, "--rate", "0"} << "--rate 0: not a number";
    QTest::newRow("--rate too high") << QStringList{"--scan", block, "--rate", "100001"} << "--rate 100001";
    QTest::newRow("--timeout 5") << QStringList{"--scan", block, "--timeout", "5"} << "--timeout 5: not a number";
    QTest::newRow("--port 0") << QStringList{"--scan", block, "--port", "0"} << "--port 0: not a port number";
    QTest::newRow("--port with a sign") << QStringList{"--scan", block, "--port", "+6234"}
                                        << "--port +6234: not a port number";
    QTest::newRow("--rate with a sign") << QStringList{"--scan", block, "--rate", "+10"} << "--rate +10: not a number";
    QTest::newRow("--timeout after a space")
        << QStringList{"--scan", block, "--timeout", " 300"} << "--timeout  300: not a number";
    QTest::newRow("--scan without a range") << QStringList{"--scan"} << "Missing value after '--scan'";
    QTest::newRow("--scan twice") << QStringList{"--scan", block, "--scan", target}
                                  << "--scan given more than once ('" + block + "', '" + target
                                         + "'): one range per scan";
}

// A refused command line exits 1 with the reason and sends nothing.
void tst_Scan::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Listeners listeners;
    QString error;
    QVERIFY2(listeners.bind(5, error), qPrintable(error));

    CliResult result;
    QVERIFY2(RunCli(arguments, result, error, {20000}), qPrintable(error));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    const QStringList lines = Lines(result.err);
    QVERIFY2(!lines.isEmpty() && lines[0].startsWith("ostrelin-cli: error: ") && lines[0].contains(message),
             result.err.constData());
    for (int host = 0; host < 16; ++host)
        QCOMPARE(listeners.arrivals(host).size(), 0);
}

void tst_Scan::versionAsUpgrade_data()
{
    QTest::addColumn<QString>("board"); // the simulator's --version
    QTest::addColumn<QString>("version");
    QTest::newRow("1.10") << "1.10"
                          << "1:a";
    QTest::newRow("171.255") << "171.255"
                             << "ab:ff";
}

// One board's bootloader version reads the same in a scan and in an upgrade, in lines
// and in JSON: hexadecimal, as the window prints it.
void tst_Scan::versionAsUpgrade()
{
    QFETCH(QString, board);
    QFETCH(QString, version);
    const int subnet = 6;
    const QString ip = TestAddress(1, subnet);
    SimProcess sim({"--ip", ip, "--erase-ms", "0", "--version", board});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString hex;
    QString error;
    QVERIFY2(
        MakeFirmware(dir.path(), "small.hex", FirmwareBytes(1024, 5), 0x1D000000, HexProducer::Objcopy, &hex, &error),
        qPrintable(error));

    QStringList shown; // scan line, scan event, upgrade line, upgrade event
    CliResult run;
    QVERIFY2(RunCli({"--scan", ip}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    shown << Lines(run.out).value(0).simplified().section(' ', 1, 1);
    QVERIFY2(RunCli({"--scan", ip, "--json"}, run, error), qPrintable(error));
    QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
    shown << events.first().value("version").toString();

    QVERIFY2(RunCli({"--ip", ip, hex}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QRegularExpressionMatch line =
        QRegularExpression("^Conected to Bootloader ver info (.*)$", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(run.out));
    QVERIFY2(line.hasMatch(), run.out.constData());
    shown << line.captured(1);
    QVERIFY2(RunCli({"--ip", ip, "--json", hex}, run, error), qPrintable(error));
    events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error + run.out));
    shown << events.first().value("version").toString();

    QCOMPARE(shown, (QStringList{version, version, version, version}));
}

void tst_Scan::answerDatagrams_data()
{
    AddBootInfoAnswerRows();
}

// A scan reads a board's answer as an upgrade's engine reads it (tst_engine runs the
// same table): what an upgrade takes is a board found, with the version it reads.
void tst_Scan::answerDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, taken);
    QFETCH(int, major);
    QFETCH(int, minor);
    const QString ip = TestAddress(1, 7);
    SimProcess sim({"--ip", ip, "--boot-info-answer", QString::fromLatin1(datagram.toHex())});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QString error;
    QVERIFY2(RunCli({"--scan", ip, "--json", "--tries", "2", "--timeout", "300"}, run, error), qPrintable(error));
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(!events.isEmpty(), run.out.constData());
    QCOMPARE(events.last()["event"].toString(), QString("scanned"));
    QCOMPARE(events.last()["answered"].toInt(), taken ? 1 : 0);
    QCOMPARE(events.size(), taken ? 2 : 1);
    if (taken) {
        QCOMPARE(events.first()["address"].toString(), ip);
        QCOMPARE(events.first()["major"].toInt(), major);
        QCOMPARE(events.first()["minor"].toInt(), minor);
        QCOMPARE(Requests(sim), 1);
    } else {
        QCOMPARE(Requests(sim), 2);
    }
}

QTEST_GUILESS_MAIN(tst_Scan)
#include "tst_scan.moc"
