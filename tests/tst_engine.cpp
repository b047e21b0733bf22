#include "AnswerDatagrams.h"
#include "BoardSimulator.h"
#include "BootLoader.h"
#include "Crc.h"
#include "Firmware.h"
#include "FrameCodec.h"
#include "HexImage.h"
#include "SimProcess.h"
#include "TestNet.h"
#include "TickCounter.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <QDir>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {
constexpr USHORT BoardPort = 6234;
using Clock = std::chrono::steady_clock;

qint64 MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Callbacks are plain functions, so the events they see go to one process-wide log.
struct Event
{
    int id = -1;
    std::vector<std::int32_t> values; // the callback's arguments, read as its nargs says
    std::thread::id thread;
    Clock::time_point at;
};

class EventLog
{
public:
    void add(Event e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    std::vector<Event> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    int count(int id) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count_if(events_.begin(), events_.end(), [id](const Event &e) { return e.id == id; }));
    }
    int size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(events_.size());
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

EventLog events;

template <int Id>
void Record(int nargs, void *args)
{
    Event e;
    e.id = Id;
    e.thread = std::this_thread::get_id();
    e.at = Clock::now();
    if (Id == ON_READ_BOOT_INFO && nargs == 2) {
        const auto *version = static_cast<const unsigned char *>(args);
        e.values = {version[0], version[1]};
    } else if (Id == ON_PROGRAM_FLASH && nargs == 8) {
        const auto *progress = static_cast<const std::int32_t *>(args);
        e.values = {progress[0], progress[1]};
    } else if (nargs != 0 || args != nullptr) {
        e.values = {-1}; // an event that should carry nothing carried something
    }
    events.add(std::move(e));
}

void RegisterAll(CBootLoader &engine)
{
    engine.RegisterCallback(ON_READ_BOOT_INFO, Record<ON_READ_BOOT_INFO>);
    engine.RegisterCallback(ON_ERASE_FLASH, Record<ON_ERASE_FLASH>);
    engine.RegisterCallback(ON_READ_CRC, Record<ON_READ_CRC>);
    engine.RegisterCallback(ON_PROGRAM_FLASH, Record<ON_PROGRAM_FLASH>);
    engine.RegisterCallback(ON_PROGRAM_FLASH_COMPLETED, Record<ON_PROGRAM_FLASH_COMPLETED>);
    engine.RegisterCallback(ON_READ_BOOT_INFO_NOACK, Record<ON_READ_BOOT_INFO_NOACK>);
    engine.RegisterCallback(ON_ERASE_FLASH_NOACK, Record<ON_ERASE_FLASH_NOACK>);
    engine.RegisterCallback(ON_READ_CRC_NOACK, Record<ON_READ_CRC_NOACK>);
    engine.RegisterCallback(ON_PROGRAM_FLASH_NOACK, Record<ON_PROGRAM_FLASH_NOACK>);
}

QList<TranscriptEntry> sent(const SimProcess &sim, const QString &command)
{
    QList<TranscriptEntry> out;
    for (const TranscriptEntry &e : sim.transcript())
        if (e.command == command)
            out << e;
    return out;
}

QList<int> recordsPerFrame(const SimProcess &sim)
{
    QList<int> out;
    for (const TranscriptEntry &e : sent(sim, "PROGRAM_FLASH"))
        out << e.records;
    return out;
}

int noackOf(int command)
{
    switch (command) {
    case READ_BOOT_INFO: return ON_READ_BOOT_INFO_NOACK;
    case ERASE_FLASH: return ON_ERASE_FLASH_NOACK;
    case PROGRAM_FLASH: return ON_PROGRAM_FLASH_NOACK;
    case READ_CRC: return ON_READ_CRC_NOACK;
    default: return -1;
    }
}

// A bare board socket that the test answers by hand, for exchanges the simulator does
// not play (late answers, copies that must be queued together, stray datagrams).
struct BarePeer
{
    bool bind(const QString &ip) { return socket.bind(QHostAddress(ip), BoardPort); }
    // The next request, waiting up to `ms` for it; an invalid datagram when none came.
    QNetworkDatagram request(int ms)
    {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(ms))
            return QNetworkDatagram();
        return socket.receiveDatagram();
    }
    void send(const QNetworkDatagram &to, const QByteArray &bytes)
    {
        socket.writeDatagram(bytes, to.senderAddress(), quint16(to.senderPort()));
    }
    void answer(const QNetworkDatagram &to, const std::vector<unsigned char> &payload, int copies = 1)
    {
        const std::vector<unsigned char> frame = EncodeFrame(payload);
        for (int i = 0; i < copies; ++i)
            send(to, QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size())));
    }
    QUdpSocket socket;
};

// An engine without its worker, driven pass by pass on the test's thread.
struct DrivenEngine
{
    explicit DrivenEngine(const QString &ip)
    {
        events.clear();
        RegisterAll(engine);
        engine.OpenPort(BoardPort, ip.toStdString());
    }
    void pass()
    {
        engine.ReceiveTask();
        engine.TransmitTask();
    }
    // Runs passes until `done` holds or `ms` have gone by; false on the time-out.
    template <typename Done>
    bool passUntil(Done done, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool inputQueued() { return engine.Ethernet.Qsocket->hasPendingDatagrams(); }
    CBootLoader engine;
};

// Asks for READ_BOOT_INFO, 2 tries 300 ms apart, and answers each request the peer gets
// with `datagrams`, one after the other, until the engine raises an event. The number of
// requests, or -1 when no event came.
int AnswerBootInfo(BarePeer &peer, DrivenEngine &driven, const QList<QByteArray> &datagrams)
{
    if (!driven.engine.SendCommand(READ_BOOT_INFO, 2, 300))
        return -1;
    int requests = 0;
    const bool ended = driven.passUntil([&] {
        while (peer.socket.hasPendingDatagrams()) {
            ++requests;
            const QNetworkDatagram request = peer.socket.receiveDatagram();
            for (const QByteArray &d : datagrams)
                peer.send(request, d);
        }
        return events.size() > 0;
    });
    for (int pass = 0; pass < 5; ++pass)
        driven.pass();
    return ended ? requests : -1;
}

QByteArray Bytes(const std::vector<unsigned char> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

// What one thread of this process has cost so far, from /proc: its time on a CPU and
// the times it gave the CPU up (each sleep that ended counts one).
struct ThreadCost
{
    qint64 cpuNs = -1;
    qint64 sleeps = -1;
};

ThreadCost CostOf(const QString &tid)
{
    ThreadCost cost;
    QFile schedstat("/proc/self/task/" + tid + "/schedstat");
    if (schedstat.open(QIODevice::ReadOnly))
        cost.cpuNs = schedstat.readAll().split(' ').value(0).toLongLong();
    QFile status("/proc/self/task/" + tid + "/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                cost.sleeps = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return cost;
}

QStringList Threads()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// One engine talking to one simulated board, with every event recorded.
struct Link
{
    explicit Link(const QString &ip, const QStringList &simOptions = {})
        : sim(QStringList{"--ip", ip, "--erase-ms", "0"} + simOptions)
        , ip(ip)
    {}
    bool start()
    {
        if (!sim.start())
            return false;
        events.clear();
        RegisterAll(*engine);
        engine->OpenPort(BoardPort, ip.toStdString());
        if (engine->GetPortOpenStatus() != TRUE)
            return false;
        engine->CreateRxTxThread();
        return true;
    }
    ~Link()
    {
        if (engine) {
            engine->ShutdownThread();
            engine->ClosePort();
        }
    }
    SimProcess sim;
    QString ip;
    std::unique_ptr<CBootLoader> engine = std::make_unique<CBootLoader>();
};
} // namespace

class tst_Engine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void exchangeOfEachCommand();
    void readCrcRequestData();
    void refusedCommandsSendNothing_data();
    void refusedCommandsSendNothing();

    void retriesUntilNoAck_data();
    void retriesUntilNoAck();
    void answerStopsRetries();
    void jumpIsSentOnceWithoutEvent();
    void framesThatAnswerNothingAreIgnored();
    void lateAnswerCancelsNoResponse();
    void lastTryGetsItsWait();
    void answerAfterFailureIsIgnored();
    void queuedCopiesOfAnAnswerAreDiscarded();
    void lateCopyBeforeTheFirstSendIsDropped();
    void bootInfoWithoutVersionIsNoAnswer_data();
    void bootInfoWithoutVersionIsNoAnswer();
    void answerDatagrams_data();
    void answerDatagrams();
    void frameSplitOverTwoDatagramsIsNoAnswer();
    void strayDatagramNeverEatsTheAnswer_data();
    void strayDatagramNeverEatsTheAnswer();
    void strayDleBeforeEveryAnswer();
    void tickIsAfterAcrossWrap_data();
    void tickIsAfterAcrossWrap();

    void streaming_data();
    void streaming();
    void largeImageStreamsCompletely();
    void lostAnswersNeverMisplaceRecords();

    void shutdownWaitsForWorker();
    void stopIsPromptDuringLongRetry();
    void sleepsThroughALongRetry();
    void commandFromAnotherThreadIsSentAtOnce();
    void destroyingEngineMidRun();

private:
    QString firmware(const QByteArray &bytes, quint32 address, HexProducer producer, int recordBytes = 16);
    QTemporaryDir dir_;
    int files_ = 0;
};

void tst_Engine::initTestCase()
{
    QVERIFY(dir_.isValid());
}

QString tst_Engine::firmware(const QByteArray &bytes, quint32 address, HexProducer producer, int recordBytes)
{
    QString path;
    QString error;
    if (!MakeFirmware(dir_.path(), QString("engine-%1.hex").arg(++files_), bytes, address, producer, &path, &error,
                      recordBytes))
        qWarning("%s", qPrintable(error));
    return path;
}

void tst_Engine::exchangeOfEachCommand()
{
    Link link(TestAddress(50), {"--version", "2.7"});
    const QString file = firmware(FirmwareBytes(100, 1), 0x1D000000, HexProducer::SrecCat);
    QVERIFY(link.engine->LoadHexFile(file.toLocal8Bit().constData()));
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    CBootLoader &engine = *link.engine;

    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 5, 500));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_READ_BOOT_INFO), 1, 10000);
    QCOMPARE(events.all().front().values, (std::vector<std::int32_t>{2, 7}));
    QVERIFY(events.all().front().thread != std::this_thread::get_id());

    QVERIFY(engine.SendCommand(ERASE_FLASH, 3, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_ERASE_FLASH), 1, 10000);

    // ELA, six records of 16 bytes and one of 4, EOF: one frame of nine records.
    QVERIFY(engine.SendCommand(PROGRAM_FLASH, 3, 500));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_PROGRAM_FLASH_COMPLETED), 1, 10000);
    int lower = -1;
    int upper = -1;
    engine.GetProgress(&lower, &upper);
    QCOMPARE(lower, 9);
    QCOMPARE(upper, 9);

    QVERIFY(engine.SendCommand(READ_CRC, 3, 500));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_READ_CRC), 1, 10000);

    const std::vector<Event> all = events.all();
    QList<int> order;
    for (const Event &e : all) {
        order << e.id;
        QVERIFY(e.thread == all.front().thread);
        if (e.id != ON_READ_BOOT_INFO && e.id != ON_PROGRAM_FLASH)
            QVERIFY(e.values.empty());
    }
    QCOMPARE(order, (QList<int>{ON_READ_BOOT_INFO, ON_ERASE_FLASH, ON_PROGRAM_FLASH, ON_PROGRAM_FLASH_COMPLETED,
                                ON_READ_CRC}));
    QCOMPARE(all[2].values, (std::vector<std::int32_t>{9, 9}));

    const QList<TranscriptEntry> log = link.sim.transcript();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log[2].records, 9);
    QCOMPARE(log[3].fields.value("crc"), QString("match"));
}

void tst_Engine::readCrcRequestData()
{
    // 256 bytes whose CRC is 0x1234: the last two are chosen to get it.
    QByteArray bytes = FirmwareBytes(256, 7);
    bool found = false;
    for (int v = 0; v < 0x10000 && !found; ++v) {
        bytes[254] = char(v >> 8);
        bytes[255] = char(v & 0xFF);
        found = CalculateCrc(bytes.constData(), 256) == 0x1234;
    }
    QVERIFY(found);
    CBootLoader engine;
    QVERIFY(engine.LoadHexFile(firmware(bytes, 0x1D000000, HexProducer::Objcopy).toLocal8Bit().constData()));
    QCOMPARE(int(engine.CalculateFlashCRC()), 0x1234);

    QVERIFY(engine.SendCommand(READ_CRC, 3, 200));
    std::vector<unsigned char> payload;
    QVERIFY(DecodeFrame(reinterpret_cast<const unsigned char *>(engine.TxPacket), engine.TxPacketLen, payload));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(payload.data()), int(payload.size())).toHex(' '),
             QByteArray("04 00 00 00 9d 00 01 00 00 34 12"));
    QCOMPARE(int(engine.MaxRetry), 3);
    QCOMPARE(int(engine.TxRetryDelay), 200);
}

void tst_Engine::refusedCommandsSendNothing_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("withFile");
    QTest::newRow("code 0") << 0 << true;
    QTest::newRow("code 6") << 6 << true;
    QTest::newRow("PROGRAM_FLASH without a file") << int(PROGRAM_FLASH) << false;
}

void tst_Engine::refusedCommandsSendNothing()
{
    QFETCH(int, command);
    QFETCH(bool, withFile);
    Link link(TestAddress(51));
    if (withFile)
        QVERIFY(link.engine->LoadHexFile(
            firmware(FirmwareBytes(64, 2), 0x1D000000, HexProducer::SrecCat).toLocal8Bit().constData()));
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    CBootLoader &engine = *link.engine;

    QVERIFY(!engine.SendCommand(char(command), 3, 100));
    QCOMPARE(int(engine.TxPacketLen), 0);
    QCOMPARE(int(engine.LastSentCommand), command);
    // Whatever is sent next is the first thing the board sees.
    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 3, 500));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_READ_BOOT_INFO), 1, 10000);
    const QList<TranscriptEntry> log = link.sim.transcript();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].command, QString("READ_BOOT_INFO"));
    QCOMPARE(events.size(), 1);
}

void tst_Engine::retriesUntilNoAck_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("READ_BOOT_INFO 5 x 100 ms") << int(READ_BOOT_INFO) << 5 << 100;
    QTest::newRow("ERASE_FLASH 3 x 300 ms") << int(ERASE_FLASH) << 3 << 300;
    QTest::newRow("PROGRAM_FLASH 3 x 200 ms") << int(PROGRAM_FLASH) << 3 << 200;
    QTest::newRow("READ_CRC 2 x 150 ms") << int(READ_CRC) << 2 << 150;
    QTest::newRow("one try") << int(READ_BOOT_INFO) << 1 << 100;
}

void tst_Engine::retriesUntilNoAck()
{
    QFETCH(int, command);
    QFETCH(int, tries);
    QFETCH(int, delayMs);
    Link link(TestAddress(52), {"--silent"});
    QVERIFY(link.engine->LoadHexFile(
        firmware(FirmwareBytes(64, 3), 0x1D000000, HexProducer::SrecCat).toLocal8Bit().constData()));
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));

    const Clock::time_point armed = Clock::now();
    QVERIFY(link.engine->SendCommand(char(command), USHORT(tries), USHORT(delayMs)));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(noackOf(command)), 1, tries * delayMs + 10000);
    // The last try waits its delay too: the failure comes no sooner than tries x delay.
    const qint64 failedAfter = MsBetween(armed, events.all().front().at);
    QVERIFY2(failedAfter >= tries * delayMs - delayMs / 4, qPrintable(QString("failed after %1 ms").arg(failedAfter)));
    // Nothing more comes: no further try, no second event.
    QTest::qWait(2 * delayMs + 200);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.count(noackOf(command)), 1);

    const QList<TranscriptEntry> log = sent(link.sim, QString::fromStdString(CommandName(std::uint8_t(command))));
    QCOMPARE(log.size(), tries);
    QCOMPARE(link.sim.transcript().size(), tries);
    // The board stamps each request when its event loop gets to it, so the gaps it
    // sees carry its own scheduling jitter on top of the host's: on a loaded machine one
    // late stamp shortens the gap after it by as much. Each gap is held to half the
    // delay, the whole span (where only the first stamp's lateness counts) to all of it
    // but a quarter of one delay.
    for (int i = 1; i < log.size(); ++i) {
        const qint64 gap = log[i].timeMs - log[i - 1].timeMs;
        QVERIFY2(gap >= delayMs / 2 && gap <= delayMs + 500, qPrintable(QString("gap %1 ms").arg(gap)));
    }
    const qint64 span = log.last().timeMs - log.first().timeMs;
    QVERIFY2(span >= qint64(tries - 1) * delayMs - delayMs / 4, qPrintable(QString("span %1 ms").arg(span)));
}

void tst_Engine::answerStopsRetries()
{
    // The answer arrives between the first and the second transmission.
    Link link(TestAddress(53), {"--delay-ms", "150"});
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    QVERIFY(link.engine->SendCommand(READ_BOOT_INFO, 5, 600));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_READ_BOOT_INFO), 1, 10000);
    QTest::qWait(1500);
    QCOMPARE(link.sim.transcript().size(), 1);
    QCOMPARE(events.size(), 1);
}

void tst_Engine::jumpIsSentOnceWithoutEvent()
{
    Link link(TestAddress(54));
    QVERIFY(link.engine->SendCommand(JMP_TO_APP, 200, 200));
    QCOMPARE(int(link.engine->MaxRetry), 1);
    QCOMPARE(int(link.engine->TxRetryDelay), 10);
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(link.sim.transcript().size(), 1, 10000);
    QTest::qWait(500);
    const QList<TranscriptEntry> log = link.sim.transcript();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].command, QString("JMP_TO_APP"));
    QCOMPARE(events.size(), 0);
}

void tst_Engine::framesThatAnswerNothingAreIgnored()
{
    // A bare peer answers every request with well-formed frames that answer nothing
    // the engine asked (codes it does not know, an answer to another command): the
    // retries must run their course and end in the NOACK, with no other event.
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(TestAddress(55)), BoardPort));
    events.clear();
    CBootLoader engine;
    RegisterAll(engine);
    engine.OpenPort(BoardPort, TestAddress(55).toStdString());
    engine.CreateRxTxThread();
    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 3, 150));

    // The loop goes on for a while after the NOACK, so that a try sent after it would
    // be counted too.
    int requests = 0;
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer sinceEvent;
    while (timer.elapsed() < 10000 && !(sinceEvent.isValid() && sinceEvent.elapsed() > 500)) {
        if (!sinceEvent.isValid() && events.size() > 0)
            sinceEvent.start();
        if (!peer.waitForReadyRead(50))
            continue;
        while (peer.hasPendingDatagrams()) {
            const QNetworkDatagram request = peer.receiveDatagram();
            ++requests;
            for (unsigned char code : {0x02, 0x05, 0x07, 0x03}) {
                const std::vector<unsigned char> frame = EncodeFrame({code, 0x00, 0x00, 0x01, 0x02});
                peer.writeDatagram(reinterpret_cast<const char *>(frame.data()), int(frame.size()),
                                   request.senderAddress(), quint16(request.senderPort()));
            }
        }
    }
    engine.ShutdownThread();
    QCOMPARE(requests, 3);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.count(ON_READ_BOOT_INFO_NOACK), 1);
}

void tst_Engine::lateAnswerCancelsNoResponse()
{
    // Driven pass by pass on this thread: the last try goes out, the scheduler raises
    // the no-response flag, and only then does the answer come in.
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(TestAddress(56)), BoardPort));
    events.clear();
    CBootLoader engine;
    RegisterAll(engine);
    engine.OpenPort(BoardPort, TestAddress(56).toStdString());
    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 1, 10));
    engine.TransmitTask();
    // The only try gets its 10 ms before the scheduler gives up on it.
    QElapsedTimer waited;
    waited.start();
    QTRY_VERIFY((engine.TransmitTask(), engine.NoResponseFromDevice));
    QVERIFY(waited.elapsed() >= 9);

    QTRY_VERIFY(peer.hasPendingDatagrams());
    const QNetworkDatagram request = peer.receiveDatagram();
    const std::vector<unsigned char> answer = EncodeFrame({READ_BOOT_INFO, 0, 0, 3, 4});
    peer.writeDatagram(reinterpret_cast<const char *>(answer.data()), int(answer.size()), request.senderAddress(),
                       quint16(request.senderPort()));
    QTRY_VERIFY(engine.Ethernet.Qsocket->hasPendingDatagrams());

    engine.ReceiveTask();
    QCOMPARE(events.count(ON_READ_BOOT_INFO), 1);
    QVERIFY(!engine.NoResponseFromDevice);
    for (int pass = 0; pass < 5; ++pass) {
        engine.ReceiveTask();
        engine.TransmitTask();
    }
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.all().front().values, (std::vector<std::int32_t>{3, 4}));
}

void tst_Engine::lastTryGetsItsWait()
{
    // A silent board: every try, the third included, waits its 500 ms for an answer
    // before the next one goes out or the command is given up, and nothing follows.
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(61)));
    events.clear();
    CBootLoader engine;
    RegisterAll(engine);
    QVERIFY(engine.LoadHexFile(
        firmware(FirmwareBytes(64, 30), 0x1D000000, HexProducer::Objcopy).toLocal8Bit().constData()));
    engine.OpenPort(BoardPort, TestAddress(61).toStdString());
    engine.CreateRxTxThread();
    QVERIFY(engine.SendCommand(PROGRAM_FLASH, 3, 500));

    std::vector<Clock::time_point> sends;
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer sinceEvent;
    while (timer.elapsed() < 15000 && !(sinceEvent.isValid() && sinceEvent.elapsed() > 1000)) {
        if (!sinceEvent.isValid() && events.size() > 0)
            sinceEvent.start();
        if (peer.request(50).isValid())
            sends.push_back(Clock::now());
    }
    engine.ShutdownThread();

    QCOMPARE(int(sends.size()), 3);
    QCOMPARE(events.size(), 1);
    const Event failure = events.all().front();
    QCOMPARE(failure.id, int(ON_PROGRAM_FLASH_NOACK));
    const qint64 gaps[] = {MsBetween(sends[0], sends[1]), MsBetween(sends[1], sends[2]),
                           MsBetween(sends[2], failure.at)};
    for (qint64 gap : gaps)
        QVERIFY2(gap >= 250 && gap <= 1500,
                 qPrintable(QString("sends and failure %1, %2, %3 ms apart").arg(gaps[0]).arg(gaps[1]).arg(gaps[2])));
}

void tst_Engine::answerAfterFailureIsIgnored()
{
    // The answer to the last try comes after the no-response was handled: the run has
    // failed and been reported, so it must not go on with the next batch.
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(62)));
    DrivenEngine driven(TestAddress(62));
    CBootLoader &engine = driven.engine;
    // 48 records: more than one frame.
    QVERIFY(engine.LoadHexFile(
        firmware(FirmwareBytes(48 * 16, 31), 0x1D000000, HexProducer::Objcopy).toLocal8Bit().constData()));
    QVERIFY(engine.SendCommand(PROGRAM_FLASH, 2, 30));
    QVERIFY(driven.passUntil([] { return events.size() > 0; }));
    QCOMPARE(events.count(ON_PROGRAM_FLASH_NOACK), 1);
    QNetworkDatagram request;
    for (int i = 0; i < 2; ++i) {
        request = peer.request(5000);
        QVERIFY(request.isValid());
    }

    peer.answer(request, {PROGRAM_FLASH});
    QTRY_VERIFY(driven.inputQueued());
    for (int i = 0; i < 20; ++i)
        driven.pass();
    QVERIFY(!driven.inputQueued());
    QCOMPARE(events.size(), 1);
    QVERIFY(!peer.request(300).isValid());
}

void tst_Engine::queuedCopiesOfAnAnswerAreDiscarded()
{
    // Two copies of one answer are queued when the first is taken; the second must not
    // pass for the answer to the next request, which a now silent board never answers.
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(63)));
    DrivenEngine driven(TestAddress(63));
    CBootLoader &engine = driven.engine;
    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 1, 200));
    driven.pass();
    const QNetworkDatagram request = peer.request(5000);
    QVERIFY(request.isValid());
    peer.answer(request, {READ_BOOT_INFO, 0, 0, 1, 2}, 2);
    QTRY_VERIFY(driven.inputQueued());
    // Loopback delivers in microseconds; this leaves the second copy ample time to land
    // behind the first before the engine reads.
    QTest::qWait(200);

    driven.pass();
    QCOMPARE(events.count(ON_READ_BOOT_INFO), 1);
    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 2, 100));
    QVERIFY(driven.passUntil([] { return events.size() > 1; }));
    QCOMPARE(events.count(ON_READ_BOOT_INFO), 1);
    QCOMPARE(events.count(ON_READ_BOOT_INFO_NOACK), 1);
    QCOMPARE(events.size(), 2);
}

void tst_Engine::lateCopyBeforeTheFirstSendIsDropped()
{
    // A copy of batch 1's answer comes in after the answer was taken, while batch 2 is
    // being built, and the board never gets batch 2: the copy must be dropped at batch
    // 2's first send. Taken for its answer, batch 2 would be missing with nothing to
    // resend it. The worker's pass is split here where the copy arrives.
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(1, 25)));
    DrivenEngine driven(TestAddress(1, 25));
    CBootLoader &engine = driven.engine;
    // 48 records: more than one frame.
    QVERIFY(engine.LoadHexFile(
        firmware(FirmwareBytes(48 * 16, 33), 0x1D000000, HexProducer::Objcopy).toLocal8Bit().constData()));
    QVERIFY(engine.SendCommand(PROGRAM_FLASH, 2, 300));
    engine.TransmitTask();
    const QNetworkDatagram first = peer.request(5000);
    QVERIFY(first.isValid());
    peer.answer(first, {PROGRAM_FLASH});
    QTRY_VERIFY(driven.inputQueued());

    engine.ReceiveTask(); // takes the answer and arms batch 2
    QCOMPARE(events.count(ON_PROGRAM_FLASH), 1);
    peer.answer(first, {PROGRAM_FLASH});
    QTRY_VERIFY(driven.inputQueued());
    engine.TransmitTask(); // batch 2's first send
    const QNetworkDatagram second = peer.request(5000);
    QVERIFY(second.isValid());
    QVERIFY(second.data() != first.data());

    // Silent from now on: batch 2 is tried again, then given up.
    QVERIFY(driven.passUntil([] { return events.size() > 1; }));
    QCOMPARE(events.count(ON_PROGRAM_FLASH), 1);
    QCOMPARE(events.count(ON_PROGRAM_FLASH_NOACK), 1);
    QCOMPARE(events.size(), 2);
    QCOMPARE(peer.request(5000).data(), second.data());
    QVERIFY(!peer.request(300).isValid());
}

void tst_Engine::bootInfoWithoutVersionIsNoAnswer_data()
{
    QTest::addColumn<QByteArray>("payload"); // what the board answers to every READ_BOOT_INFO
    QTest::addColumn<bool>("answered");
    QTest::newRow("the command byte only") << QByteArray("\x01", 1) << false;
    QTest::newRow("four bytes") << QByteArray("\x01\x00\x00\x03", 4) << false;
    QTest::newRow("five bytes") << QByteArray("\x01\x00\x00\x03\x04", 5) << true;
}

void tst_Engine::bootInfoWithoutVersionIsNoAnswer()
{
    // The board must give its version (payload bytes 3 and 4): a shorter answer leaves
    // READ_BOOT_INFO to its retries, and is counted so that the run can say so.
    QFETCH(QByteArray, payload);
    QFETCH(bool, answered);
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(2, 25)));
    DrivenEngine driven(TestAddress(2, 25));
    CBootLoader &engine = driven.engine;
    const int requests = AnswerBootInfo(
        peer, driven,
        {Bytes(EncodeFrame(std::vector<unsigned char>(payload.constData(), payload.constData() + payload.size())))});

    QCOMPARE(events.size(), 1);
    if (answered) {
        QCOMPARE(events.all().front().id, int(ON_READ_BOOT_INFO));
        QCOMPARE(events.all().front().values, (std::vector<std::int32_t>{3, 4}));
        QCOMPARE(requests, 1);
        QCOMPARE(engine.ShortBootInfoAnswers.load(), 0u);
    } else {
        QCOMPARE(events.all().front().id, int(ON_READ_BOOT_INFO_NOACK));
        QCOMPARE(requests, 2);
        QCOMPARE(engine.ShortBootInfoAnswers.load(), 2u);
    }
}

void tst_Engine::answerDatagrams_data()
{
    AddBootInfoAnswerRows();
}

// The engine reads an answer as the scan and the station's poll read it (tst_scan,
// tst_poller run the same table): a refused one leaves READ_BOOT_INFO to its tries.
void tst_Engine::answerDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, taken);
    QFETCH(int, major);
    QFETCH(int, minor);
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(120)));
    DrivenEngine driven(TestAddress(120));
    const int requests = AnswerBootInfo(peer, driven, {datagram});

    QCOMPARE(events.size(), 1);
    if (taken) {
        QCOMPARE(events.all().front().id, int(ON_READ_BOOT_INFO));
        QCOMPARE(events.all().front().values, (std::vector<std::int32_t>{major, minor}));
        QCOMPARE(requests, 1);
    } else {
        QCOMPARE(events.all().front().id, int(ON_READ_BOOT_INFO_NOACK));
        QCOMPARE(requests, 2);
    }
}

void tst_Engine::frameSplitOverTwoDatagramsIsNoAnswer()
{
    // Each answer is one datagram: the first half of a frame in one and the rest in the
    // next is no answer, as in a scan, however well the two would fit together.
    const QByteArray whole = Bytes(EncodeFrame({READ_BOOT_INFO, 0, 0, 4, 5}));
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(121)));
    DrivenEngine driven(TestAddress(121));
    QCOMPARE(AnswerBootInfo(peer, driven, {whole.left(4), whole.mid(4)}), 2);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.all().front().id, int(ON_READ_BOOT_INFO_NOACK));
}

void tst_Engine::strayDatagramNeverEatsTheAnswer_data()
{
    QTest::addColumn<QByteArray>("stray");
    QTest::newRow("a lone DLE") << QByteArray("\x10", 1);
    QTest::newRow("SOH, then DLE") << QByteArray("\x01\x10", 2);
    QTest::newRow("a frame cut after its escape") << QByteArray("\x01\x03\x10", 3);
    // The engine reads 245 bytes of a datagram: this one's last byte read is a DLE.
    QTest::newRow("a long datagram cut at a DLE")
        << QByteArray(244, '\x55') + QByteArray("\x10\x10", 2) + QByteArray(54, '\x55');
    QTest::newRow("a DLE-escaped DLE, then a DLE") << QByteArray("\x01\x03\x10\x10\x10", 5);
}

void tst_Engine::strayDatagramNeverEatsTheAnswer()
{
    QFETCH(QByteArray, stray);
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(64)));
    DrivenEngine driven(TestAddress(64));
    QVERIFY(driven.engine.SendCommand(READ_BOOT_INFO, 1, 10000));
    driven.pass();
    const QNetworkDatagram request = peer.request(5000);
    QVERIFY(request.isValid());

    peer.send(request, stray);
    QTRY_VERIFY(driven.inputQueued());
    driven.pass();
    QCOMPARE(events.size(), 0);
    peer.answer(request, {READ_BOOT_INFO, 0, 0, 4, 5});
    QTRY_VERIFY(driven.inputQueued());
    driven.pass();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.all().front().values, (std::vector<std::int32_t>{4, 5}));
}

void tst_Engine::strayDleBeforeEveryAnswer()
{
    // Every answer comes behind a datagram that ends in an unescaped DLE: each one is
    // still taken at once, so no request is ever sent twice.
    const QString file = firmware(FirmwareBytes(8 * 1024, 32), 0x1D000000, HexProducer::Objcopy);
    Link link(TestAddress(65), {"--stray-dle", "1"});
    QVERIFY(link.engine->LoadHexFile(file.toLocal8Bit().constData()));
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    QVERIFY(link.engine->SendCommand(READ_BOOT_INFO, 3, 2000));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_READ_BOOT_INFO), 1, 10000);
    QVERIFY(link.engine->SendCommand(ERASE_FLASH, 3, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_ERASE_FLASH), 1, 10000);
    QVERIFY(link.engine->SendCommand(PROGRAM_FLASH, 3, 2000));
    QTRY_VERIFY_WITH_TIMEOUT(events.count(ON_PROGRAM_FLASH_COMPLETED) + events.count(ON_PROGRAM_FLASH_NOACK) > 0,
                             60000);
    QCOMPARE(events.count(ON_PROGRAM_FLASH_COMPLETED), 1);
    QVERIFY(link.engine->SendCommand(READ_CRC, 3, 2000));
    QTRY_VERIFY_WITH_TIMEOUT(events.count(ON_READ_CRC) + events.count(ON_READ_CRC_NOACK) > 0, 10000);
    QCOMPARE(events.count(ON_READ_CRC), 1);

    const int batches = events.count(ON_PROGRAM_FLASH);
    QVERIFY(batches > 20);
    const QList<TranscriptEntry> log = link.sim.transcript();
    QCOMPARE(log.size(), 3 + batches);
    for (const TranscriptEntry &e : log) {
        QCOMPARE(e.answer, QString("sent"));
        QCOMPARE(e.fields.value("stray-dle"), QString("sent"));
    }
    int records = 0;
    for (int n : recordsPerFrame(link.sim))
        records += n;
    QCOMPARE(records, int(link.engine->HexManager.HexTotalLines));
    QCOMPARE(sent(link.sim, "READ_CRC").front().fields.value("crc"), QString("match"));
}

void tst_Engine::tickIsAfterAcrossWrap_data()
{
    QTest::addColumn<quint32>("now");
    QTest::addColumn<quint32>("deadline");
    QTest::addColumn<bool>("after");
    QTest::newRow("equal, before the wrap") << 0xFFFFFFFFu << 0xFFFFFFFFu << false;
    QTest::newRow("equal, at zero") << 0u << 0u << false;
    QTest::newRow("equal, mid range") << 0x80000000u << 0x80000000u << false;
    QTest::newRow("one past, no wrap") << 1001u << 1000u << true;
    QTest::newRow("one short, no wrap") << 999u << 1000u << false;
    QTest::newRow("now wrapped past a deadline just before it") << 0u << 0xFFFFFFFFu << true;
    QTest::newRow("now wrapped, deadline well before the wrap") << 0x00000100u << 0xFFFFFF00u << true;
    QTest::newRow("deadline wrapped, now still before the wrap") << 0xFFFFFF00u << 0x00000100u << false;
    QTest::newRow("deadline wrapped to zero, now at the top") << 0xFFFFFFFFu << 0u << false;
    QTest::newRow("deadline 200 ms ahead across the wrap") << 0xFFFFFF9Cu << 0x00000064u << false;
    QTest::newRow("now 200 ms past a deadline across the wrap") << 0x00000064u << 0xFFFFFF9Cu << true;
    QTest::newRow("across the sign boundary, after") << 0x80000000u << 0x7FFFFFFFu << true;
    QTest::newRow("across the sign boundary, before") << 0x7FFFFFFFu << 0x80000000u << false;
}

void tst_Engine::tickIsAfterAcrossWrap()
{
    QFETCH(quint32, now);
    QFETCH(quint32, deadline);
    QFETCH(bool, after);
    QCOMPARE(TickIsAfter(now, deadline), after);
}

void tst_Engine::streaming_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("producer");
    QTest::addColumn<int>("recordBytes");
    QTest::addColumn<QList<int>>("frames");

    QTest::newRow("three data records and the end record")
        << FirmwareBytes(48, 10) << quint32(0x1D000000) << int(HexProducer::Objcopy) << 16 << QList<int>{6};
    // objcopy's start-address record (05) resets the base: it waits for a frame of its own.
    QTest::newRow("25 records") << FirmwareBytes(24 * 16, 11) << quint32(0x1D000000) << int(HexProducer::Objcopy) << 16
                                << QList<int>{11, 11, 3, 2};
    // A base record behind data records starts a frame of its own (records kept repeat-safe).
    QTest::newRow("25 records under one base") << FirmwareBytes(23 * 16, 12) << quint32(0x1D000000)
                                               << int(HexProducer::SrecCat) << 16 << QList<int>{11, 11, 2, 1};
    QTest::newRow("across a 64 KiB boundary") << FirmwareBytes(512, 13) << quint32(0x1D00FF00)
                                              << int(HexProducer::SrecCat) << 16 << QList<int>{11, 6, 11, 6, 1};
    // srec_cat writes ELA, five records of 255 bytes, one of 5 (it aligns), two of 255,
    // one of 250, EOF: at most three or four long records fit in a 1000-byte frame, and
    // only one when every byte needs escaping.
    QTest::newRow("255-byte records") << FirmwareBytes(8 * 255, 14) << quint32(0x1D000000) << int(HexProducer::SrecCat)
                                      << 255 << QList<int>{4, 4, 2, 1};
    QTest::newRow("255-byte records, every byte escaped")
        << QByteArray(8 * 255, '\x10') << quint32(0x1D000000) << int(HexProducer::SrecCat) << 255
        << QList<int>{2, 1, 1, 1, 2, 1, 1, 1, 1};
}

void tst_Engine::streaming()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, address);
    QFETCH(int, producer);
    QFETCH(int, recordBytes);
    QFETCH(QList<int>, frames);

    const QString file = firmware(bytes, address, HexProducer(producer), recordBytes);
    HexImage expected;
    QVERIFY(ReadHexImage(file, expected));
    const int total = int(expected.records.size());

    Link link(TestAddress(57));
    QVERIFY(link.engine->LoadHexFile(file.toLocal8Bit().constData()));
    QCOMPARE(int(link.engine->HexManager.HexTotalLines), total);
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    QVERIFY(link.engine->SendCommand(ERASE_FLASH, 3, 2000));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_ERASE_FLASH), 1, 10000);
    QVERIFY(link.engine->SendCommand(PROGRAM_FLASH, 3, 500));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_PROGRAM_FLASH_COMPLETED), 1, 20000);
    QTest::qWait(100);

    QCOMPARE(recordsPerFrame(link.sim), frames);
    for (const TranscriptEntry &e : sent(link.sim, "PROGRAM_FLASH"))
        QVERIFY2(e.frameLength <= 1000, qPrintable(QString::number(e.frameLength)));

    // One progress report per frame, records so far against the total, then completion.
    QList<QPair<int, int>> progress;
    int done = 0;
    QList<QPair<int, int>> expectedProgress;
    for (int n : frames)
        expectedProgress << qMakePair(done += n, total);
    const std::vector<Event> all = events.all();
    for (const Event &e : all)
        if (e.id == ON_PROGRAM_FLASH)
            progress << qMakePair(e.values[0], e.values[1]);
    QCOMPARE(progress, expectedProgress);
    QCOMPARE(all.back().id, int(ON_PROGRAM_FLASH_COMPLETED));
    QCOMPARE(events.count(ON_PROGRAM_FLASH_COMPLETED), 1);

    QVERIFY(link.sim.stop());
    HexImage dump;
    QVERIFY(link.sim.readDump(dump));
    QCOMPARE(dump.bytes, expected.bytes);
}

void tst_Engine::largeImageStreamsCompletely()
{
    const QByteArray bytes = FirmwareBytes(512 * 1024, 20);
    const QString file = firmware(bytes, 0x1D000000, HexProducer::Objcopy);
    Link link(TestAddress(58));
    QVERIFY(link.engine->LoadHexFile(file.toLocal8Bit().constData()));
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    QVERIFY(link.engine->SendCommand(ERASE_FLASH, 3, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_ERASE_FLASH), 1, 10000);
    QVERIFY(link.engine->SendCommand(PROGRAM_FLASH, 3, 500));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_PROGRAM_FLASH_COMPLETED), 1, 120000);
    QVERIFY(link.engine->SendCommand(READ_CRC, 3, 2000));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_READ_CRC), 1, 10000);
    QCOMPARE(events.count(ON_PROGRAM_FLASH_NOACK), 0);

    // The simulator logs an answer after sending it: the answer can be here first.
    QTRY_COMPARE_WITH_TIMEOUT(sent(link.sim, "READ_CRC").size(), 1, 10000);
    const QList<TranscriptEntry> crc = sent(link.sim, "READ_CRC");
    QCOMPARE(crc[0].fields.value("crc"), QString("match"));
    int records = 0;
    for (int n : recordsPerFrame(link.sim)) {
        QVERIFY(n >= 1 && n <= 11);
        records += n;
    }
    QCOMPARE(records, int(link.engine->HexManager.HexTotalLines));

    QVERIFY(link.sim.stop());
    HexImage dump;
    HexImage expected;
    QVERIFY(link.sim.readDump(dump));
    QVERIFY(ReadHexImage(file, expected));
    QCOMPARE(dump.bytes.size(), std::size_t(bytes.size()));
    QVERIFY(dump.bytes == expected.bytes);
}

void tst_Engine::lostAnswersNeverMisplaceRecords()
{
    // A board that applies every retransmitted batch again, base records included: with
    // answers lost, batches go out more than once now and then, some across 64 KiB bases.
    // A retry delay well above the board's answer time even on a slow (sanitized) build,
    // so that answers are lost rather than late.
    const QByteArray bytes = FirmwareBytes(24 * 1024, 21);
    const QString file = firmware(bytes, 0x1D00C000, HexProducer::Objcopy);
    Link link(TestAddress(59), {"--drop-answers", "0.3", "--seed", "4"});
    QVERIFY(link.engine->LoadHexFile(file.toLocal8Bit().constData()));
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    QVERIFY(link.engine->SendCommand(ERASE_FLASH, 10, 50));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_ERASE_FLASH), 1, 10000);
    QVERIFY(link.engine->SendCommand(PROGRAM_FLASH, 10, 150));
    QTRY_VERIFY_WITH_TIMEOUT(events.count(ON_PROGRAM_FLASH_COMPLETED) + events.count(ON_PROGRAM_FLASH_NOACK) > 0,
                             120000);
    QCOMPARE(events.count(ON_PROGRAM_FLASH_COMPLETED), 1);

    int repeats = 0;
    for (const TranscriptEntry &e : sent(link.sim, "PROGRAM_FLASH")) {
        QVERIFY(!e.fields.contains("overwrites"));
        repeats += e.answer == "dropped-answer";
    }
    QVERIFY(repeats > 5);
    QVERIFY(link.sim.stop());
    HexImage dump;
    HexImage expected;
    QVERIFY(link.sim.readDump(dump));
    QVERIFY(ReadHexImage(file, expected));
    QVERIFY(dump.bytes == expected.bytes);
}

void tst_Engine::shutdownWaitsForWorker()
{
    CBootLoader engine;
    QElapsedTimer timer;
    timer.start();
    engine.ShutdownThread(); // never started
    engine.ShutdownThread();
    QVERIFY(timer.elapsed() < 1000);

    engine.CreateRxTxThread();
    QTRY_VERIFY(!engine.ThreadKilled); // running
    engine.ShutdownThread();
    QVERIFY(engine.ThreadKilled);
    timer.restart();
    engine.ShutdownThread();
    QVERIFY(timer.elapsed() < 1000);

    // A new run starts a new worker after the old one has gone.
    engine.CreateRxTxThread();
    QVERIFY(!engine.ExitThread);
    engine.ShutdownThread();
    QVERIFY(engine.ThreadKilled);
}

void tst_Engine::stopIsPromptDuringLongRetry()
{
    // The worker sleeps towards a retry 5 s away; the stop must wake it, not wait it out.
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(66)));
    events.clear();
    CBootLoader engine;
    RegisterAll(engine);
    engine.OpenPort(BoardPort, TestAddress(66).toStdString());
    engine.CreateRxTxThread();
    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 3, 5000));
    QVERIFY(peer.request(5000).isValid());

    QElapsedTimer timer;
    timer.start();
    engine.ShutdownThread();
    const qint64 stopMs = timer.elapsed();
    QVERIFY(engine.ThreadKilled);
    // Stopped before the second try was due: half the retry delay is a wide margin.
    QVERIFY2(stopMs < 2500, qPrintable(QString("stopping took %1 ms").arg(stopMs)));
    QVERIFY(!peer.request(300).isValid());
    QCOMPARE(events.size(), 0);
}

void tst_Engine::sleepsThroughALongRetry()
{
    // Waiting 5 s for its next try, the worker sleeps: over most of that wait it takes
    // next to no CPU and wakes up at most a few times, where a loop that spins or wakes
    // on a period takes the CPU or wakes thousands of times. Its own counters, so that
    // no other thread (a sanitizer's) counts.
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(3, 25)));
    events.clear();
    CBootLoader engine;
    RegisterAll(engine);
    engine.OpenPort(BoardPort, TestAddress(3, 25).toStdString());
    const QStringList before = Threads();
    engine.CreateRxTxThread();
    QStringList started = Threads();
    for (const QString &tid : before)
        started.removeAll(tid);
    QCOMPARE(started.size(), 1);
    const QString worker = started.front();
    if (CostOf(worker).cpuNs < 0 || CostOf(worker).sleeps < 0) {
        engine.ShutdownThread();
        QSKIP("/proc/self/task/TID/schedstat or status cannot be read here");
    }

    QVERIFY(engine.SendCommand(READ_BOOT_INFO, 2, 5000));
    QVERIFY(peer.request(5000).isValid());
    const ThreadCost from = CostOf(worker);
    const Clock::time_point start = Clock::now();
    // The window to measure, not a wait for anything: it ends well before the retry.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const ThreadCost to = CostOf(worker);
    const qint64 windowMs = MsBetween(start, Clock::now());
    const bool retried = peer.request(0).isValid();
    engine.ShutdownThread();

    const qint64 cpuMs = (to.cpuNs - from.cpuNs) / 1000000;
    const qint64 wakeUps = to.sleeps - from.sleeps;
    const QString figures = QString("%1 ms of CPU, %2 wake-ups in %3 ms").arg(cpuMs).arg(wakeUps).arg(windowMs);
    QVERIFY2(cpuMs < windowMs / 20, qPrintable(figures));
    QVERIFY2(wakeUps <= 5, qPrintable(figures));
    QVERIFY2(!retried || windowMs > 4500, qPrintable(figures));
    QCOMPARE(events.size(), 0);
}

void tst_Engine::commandFromAnotherThreadIsSentAtOnce()
{
    // With nothing armed the worker sleeps without a deadline: arming a command from
    // another thread must wake it.
    BarePeer peer;
    QVERIFY(peer.bind(TestAddress(67)));
    events.clear();
    CBootLoader engine;
    RegisterAll(engine);
    engine.OpenPort(BoardPort, TestAddress(67).toStdString());
    engine.CreateRxTxThread();
    // Gives the worker time to finish its first pass and fall asleep.
    QTest::qWait(200);

    bool armed = false;
    std::thread other([&] { armed = engine.SendCommand(READ_BOOT_INFO, 1, 10000); });
    other.join();
    QVERIFY(armed);
    const QNetworkDatagram request = peer.request(5000);
    QVERIFY(request.isValid());
    std::vector<unsigned char> payload;
    const QByteArray bytes = request.data();
    QVERIFY(
        DecodeFrame(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()), payload));
    QCOMPARE(payload, (std::vector<unsigned char>{READ_BOOT_INFO}));

    // Answered, the worker sleeps again with nothing armed, and stops when asked.
    peer.answer(request, {READ_BOOT_INFO, 0, 0, 6, 1});
    QTRY_COMPARE_WITH_TIMEOUT(events.count(ON_READ_BOOT_INFO), 1, 5000);
    engine.ShutdownThread();
    QVERIFY(engine.ThreadKilled);
}

void tst_Engine::destroyingEngineMidRun()
{
    const QString file = firmware(FirmwareBytes(256 * 1024, 22), 0x1D000000, HexProducer::Objcopy);
    Link link(TestAddress(60), {"--delay-ms", "2"});
    QVERIFY(link.engine->LoadHexFile(file.toLocal8Bit().constData()));
    QVERIFY2(link.start(), qPrintable(link.sim.errorString()));
    QVERIFY(link.engine->SendCommand(PROGRAM_FLASH, 3, 500));
    QTRY_VERIFY_WITH_TIMEOUT(events.count(ON_PROGRAM_FLASH) >= 5, 10000);

    link.engine.reset();
    const int after = events.size();
    const int frames = link.sim.transcript().size();
    QTest::qWait(300);
    QCOMPARE(events.size(), after);
    QCOMPARE(events.count(ON_PROGRAM_FLASH_COMPLETED), 0);
    QVERIFY(link.sim.transcript().size() <= frames + 1);
}

QTEST_GUILESS_MAIN(tst_Engine)
#include "tst_engine.moc"
