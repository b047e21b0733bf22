/*
 * Exercises the firmware link end to end. FirmwareFrames is checked against the frames CBootLoader
 * builds itself, and EventLoop is checked for timer order and for handlers that remove each
 * other's descriptors. BoardLink is checked for which datagrams count as an answer, how it
 * retries, and how it treats stale, foreign, oversized and flooding datagrams. TestChain drives
 * each link the way a run does: READ_BOOT_INFO, ERASE_FLASH, PROGRAM_FLASH and READ_CRC, each
 * armed from the event of the one before, with every event recorded as a string. Some tests feed
 * datagrams straight into ReceiveDatagram with no loop running, while others use real sockets or a
 * simulator process serving one address per board.
 */
#include "BoardLink.h"
#include "BootLoader.h"
#include "CommandTimings.h"
#include "EventLoop.h"
#include "Firmware.h"
#include "FirmwareFrames.h"
#include "FrameCodec.h"
#include "Hex.h"
#include "HexImage.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using Loop::BoardLink;
using Loop::EventLoop;
using Loop::FirmwareFrames;
using Clock = EventLoop::Clock;

namespace {

// Third octets of this test's lines of boards in the build's loopback block.
constexpr int LINE_SUBNET = 60;
// Each test that binds or serves addresses uses its own third octet, so the line test, the silent
// tests and the flood test never share an address.
constexpr int SILENT_SUBNET = 61;
constexpr int FLOOD_SUBNET = 62;

// Per-command tries and waits handed to BoardLink::SendCommand through .tries and .delayMs; the
// chain reads each pair when it arms the matching command.
struct ChainTimings
{
    CommandTiming connect{50, 100};
    CommandTiming erase{3, 5000};
    // Room for a board whose answers are corrupted now and then.
    CommandTiming program{10, 200};
    CommandTiming crc{3, 2000};
};

// A run's chain in small, as the run drives a link: boot info, erase, program, then
// READ_CRC of the whole range, which must report the file's CRC. Every event is noted.
class TestChain final : public Run::LinkEvents
{
public:
    // Running lasts until a terminal callback sets the result. A CRC answer with no CRC in it also
    // ends as CrcDiffers, so only a matching CRC gives Verified.
    enum class End { Running, Verified, CrcDiffers, NoAnswer };

    // Frames is declared before Link, so Frames copies the pointer before Link takes it by move.
    // If the member order were swapped, Frames would be left holding a moved-from, empty pointer.
    TestChain(EventLoop &loop, std::shared_ptr<const FirmwareFrames> frames)
        : Frames(frames)
        , Link(loop, std::move(frames), *this)
    {}

    // Wraps BoardLink::Open on the bootloader's default port and turns its reason into a QString
    // for QVERIFY2.
    bool Open(const QString &ip, QString *error)
    {
        std::string why;
        if (Link.Open(ip.toStdString(), DEFAULT_BOOTLOADER_PORT, &why))
            return true;
        *error = QString::fromStdString(why);
        return false;
    }
    // Starts the chain; everything after it is armed from event callbacks. Returns false if the
    // first send cannot be armed.
    bool Begin() { return Link.SendCommand(READ_BOOT_INFO, Timings.connect.tries, Timings.connect.delayMs); }
    // Short-circuits, so Begin is never called on a link that failed to open.
    bool Start(const QString &ip, QString *error) { return Open(ip, error) && Begin(); }

    // present is printed as 0 or 1, so a present board on version 1.0 logs "BootInfo 1 1.0".
    void BootInfo(bool present, unsigned char major, unsigned char minor) override
    {
        Events << QString("BootInfo %1 %2.%3").arg(present).arg(major).arg(minor);
        Link.SendCommand(ERASE_FLASH, Timings.erase.tries, Timings.erase.delayMs);
    }
    void Erased() override
    {
        Events << "Erased";
        Link.SendCommand(PROGRAM_FLASH, Timings.program.tries, Timings.program.delayMs);
    }
    // Only records the event. The link sends the next frame by itself, so the chain does nothing
    // here until ProgramCompleted.
    void Programmed(std::int32_t records, std::int32_t total) override
    {
        Events << QString("Programmed %1/%2").arg(records).arg(total);
    }
    void ProgramCompleted() override
    {
        Events << "Completed";
        Link.SendCommand(READ_CRC, Timings.crc.tries, Timings.crc.delayMs);
    }
    // The CRC is printed as four lowercase hex digits, zero-padded: 0x1234 logs "Crc 1234". An
    // absent CRC and a wrong one both end as CrcDiffers.
    void CrcAnswer(std::optional<USHORT> crc) override
    {
        Events << (crc ? QString("Crc %1").arg(*crc, 4, 16, QChar('0')) : QString("Crc none"));
        Result = crc && *crc == Frames->RangeCrc() ? End::Verified : End::CrcDiffers;
    }
    // The time is kept so silentBoard can check that the last try had its full wait before this
    // event was raised.
    void NoAnswer(BYTE command) override
    {
        Events << QString("NoAnswer %1").arg(command);
        Result = End::NoAnswer;
        NoAnswerAt = Clock::now();
    }

    ChainTimings Timings;
    std::shared_ptr<const FirmwareFrames> Frames;
    BoardLink Link;
    QStringList Events;
    End Result = End::Running;
    // Meaningful only once NoAnswer has run.
    Clock::time_point NoAnswerAt;
};

// The events a board that answers every request once gives its chain.
QStringList CleanEvents(const FirmwareFrames &frames)
{
    // Lists the event sequence a clean run yields. With three frames it is BootInfo, Erased, three
    // Programmed lines whose first number is each frame's cumulative record count, Completed, then
    // the range CRC.
    QStringList events{"BootInfo 1 1.0", "Erased"};
    for (std::size_t i = 0; i < frames.Count(); ++i)
        events << QString("Programmed %1/%2").arg(frames.At(i).records).arg(frames.TotalRecords());
    events << "Completed" << QString("Crc %1").arg(frames.RangeCrc(), 4, 16, QChar('0'));
    return events;
}

// Returns nullptr, after printing a warning, when either the hex load or the frame build fails;
// callers QVERIFY the result.
std::shared_ptr<const FirmwareFrames> FramesOf(const QString &file)
{
    CHexManager hex;
    if (!hex.LoadHexFile(file.toLocal8Bit().constData())) {
        qWarning("%s", hex.LastError().c_str());
        return nullptr;
    }
    std::string error;
    auto frames = FirmwareFrames::Build(hex, &error);
    if (!frames)
        qWarning("%s", error.c_str());
    return frames;
}

// Returns true for an empty vector.
bool AllEnded(const std::vector<std::unique_ptr<TestChain>> &chains)
{
    for (const auto &c : chains)
        if (c->Result == TestChain::End::Running)
            return false;
    return true;
}

// Encodes the payload as a complete frame; FrameCrc::Wrong gives a frame the link must reject for
// its CRC.
QByteArray Answer(std::vector<unsigned char> payload, FrameCrc crc = FrameCrc::Correct)
{
    const std::vector<unsigned char> frame = EncodeFrame(payload, crc);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
}

// Joins the first board's address and a board count with '-', as the simulator's --ip argument
// takes them for a line of boards.
QString LineOf(int subnet, int boards)
{
    return TestAddress(1, subnet) + "-" + QString::number(boards);
}

} // namespace

// Private slots run in declaration order; the _data slots supply rows to their test of the same
// name.
class tst_Link : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void framesAreTheEngines_data();
    void framesAreTheEngines();
    void eventLoopTimersInOrder();
    void descriptorRemovedByAnotherHandler();
    void answersThatCount_data();
    void answersThatCount();
    void programmingSendsEachFrameInTurn();
    void answerQueuedBeforeTheFirstSendIsDropped();
    void datagramsQueuedBehindAnAnswerAreDropped_data();
    void datagramsQueuedBehindAnAnswerAreDropped();
    void failedSendsCountAsTries();
    void lineOfBoardsOnOneLoop_data();
    void lineOfBoardsOnOneLoop();
    void silentBoard_data();
    void silentBoard();
    void floodedLinkDoesNotHoldTheOthers();

private:
    QString firmware(const QByteArray &bytes, HexProducer producer, int recordBytes = 16);
    // Holds every generated hex file; it is removed when the test object goes away.
    QTemporaryDir dir_;
    // Counter that gives each generated file a unique name.
    int files_ = 0;
};

void tst_Link::initTestCase()
{
    // Without a usable directory, every firmware() call below would fail to write its file.
    QVERIFY(dir_.isValid());
}

// Writes the bytes as a hex file based at 0x1D000000. On failure it only warns and returns
// whatever path it has, so the next load fails and reports the problem.
QString tst_Link::firmware(const QByteArray &bytes, HexProducer producer, int recordBytes)
{
    QString path;
    QString error;
    // The pre-increment makes the first file link-1.hex.
    if (!MakeFirmware(dir_.path(), QString("link-%1.hex").arg(++files_), bytes, 0x1D000000, producer, &path, &error,
                      recordBytes))
        qWarning("%s", qPrintable(error));
    return path;
}

void tst_Link::framesAreTheEngines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("producer");
    QTest::addColumn<int>("recordBytes");

    // srec_cat: an address record, the data records, the end record.
    QTest::newRow("one data record") << FirmwareBytes(16, 40) << int(HexProducer::SrecCat) << 16;
    // Nine 16-byte data records plus the address and end records make 11 records.
    QTest::newRow("11 records") << FirmwareBytes(9 * 16, 41) << int(HexProducer::SrecCat) << 16;
    QTest::newRow("25 records") << FirmwareBytes(23 * 16, 42) << int(HexProducer::SrecCat) << 16;
    // 80 KiB crosses a 64 KiB boundary, so the file needs more than one base address record.
    QTest::newRow("objcopy, across 64 KiB bases") << FirmwareBytes(80 * 1024, 43) << int(HexProducer::Objcopy) << 16;
    // Uses the largest record size the test pairs with the frame limit: eight 255-byte records.
    QTest::newRow("255-byte records at the frame limit")
        << FirmwareBytes(8 * 255, 44) << int(HexProducer::SrecCat) << 255;
    // Every data byte is 0x10, the value the stray-DLE row below writes as DLE, so every byte
    // needs escaping in the frame.
    QTest::newRow("255-byte records, every byte escaped")
        << QByteArray(8 * 255, '\x10') << int(HexProducer::SrecCat) << 255;
}

// Treats CBootLoader as the reference: FirmwareFrames must reproduce its PROGRAM_FLASH packets
// byte for byte, along with their record counts and its flash range and CRC.
void tst_Link::framesAreTheEngines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, producer);
    QFETCH(int, recordBytes);
    const QString file = firmware(bytes, HexProducer(producer), recordBytes);

    // What `bl` sends: each batch built as its answer's handler builds the next one.
    auto engine = std::make_unique<CBootLoader>();
    QVERIFY(engine->LoadHexFile(file.toLocal8Bit().constData()));
    std::vector<QByteArray> sent;
    std::vector<std::uint32_t> records;
    // True only for the first call, so the engine starts at the file's first record; later calls
    // continue where the last batch stopped.
    engine->ResetHexFilePtr = true;
    // The loop ends when SendCommand returns false, after the last batch.
    while (engine->SendCommand(PROGRAM_FLASH, 3, 500)) {
        engine->ResetHexFilePtr = false;
        sent.emplace_back(engine->TxPacket, engine->TxPacketLen);
        // HexCurrLineNo after each batch is the cumulative count of records sent so far, which is
        // what Frame::records must equal.
        records.push_back(engine->HexManager.HexCurrLineNo);
        // Bounds the loop in case the engine never reports the end.
        QVERIFY(sent.size() < 100000);
    }
    engine->ResetHexFilePtr = true;
    UINT start = 0;
    UINT length = 0;
    USHORT crc = 0;
    // VerifyFlash yields the start, length and CRC of the range, which the frames' range fields
    // must match.
    engine->HexManager.VerifyFlash(&start, &length, &crc);

    const auto frames = FramesOf(file);
    QVERIFY(frames);
    QCOMPARE(frames->Count(), sent.size());
    std::size_t wire = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const FirmwareFrames::Frame f = frames->At(i);
        QCOMPARE(QByteArray(f.bytes, int(f.length)), sent[i]);
        QCOMPARE(f.records, records[i]);
        wire += f.length;
    }
    QCOMPARE(frames->WireBytes(), wire);
    QCOMPARE(frames->TotalRecords(), engine->HexManager.HexTotalLines);
    // The last frame's cumulative count has to cover the whole file.
    QCOMPARE(frames->At(frames->Count() - 1).records, frames->TotalRecords());
    QCOMPARE(frames->RangeStart(), start);
    QCOMPARE(frames->RangeLength(), length);
    QCOMPARE(frames->RangeCrc(), crc);
}

void tst_Link::eventLoopTimersInOrder()
{
    // Timers armed out of order, one moved earlier, one later, one cancelled: they fire in
    // the order of their times, each once.
    EventLoop loop;
    QVERIFY(loop.IsValid());
    QList<int> fired;
    std::vector<std::unique_ptr<EventLoop::Timer>> timers;
    for (int i = 0; i < 6; ++i)
        timers.push_back(std::make_unique<EventLoop::Timer>([&fired, i] { fired << i; }));
    const Clock::time_point t0 = Clock::now();
    // After the rearming below, timer 5 is at 5 ms, 1 at 45 and 2 is cancelled, so the firing
    // order is 5 (5), 3 (20), 4 (30), 1 (45), 0 (50).
    const int at[] = {50, 10, 40, 20, 30, 60};
    for (int i = 0; i < 6; ++i)
        loop.Start(*timers[i], t0 + std::chrono::milliseconds(at[i]));
    loop.Start(*timers[5], t0 + std::chrono::milliseconds(5));  // earlier
    loop.Start(*timers[1], t0 + std::chrono::milliseconds(45)); // later
    loop.Cancel(*timers[2]);
    // Restarting an armed timer moves it rather than adding another entry, and the cancelled one
    // no longer counts, so six starts leave five armed.
    QCOMPARE(loop.ArmedTimers(), std::size_t(5));
    QVERIFY(loop.RunUntil([&] { return loop.ArmedTimers() == 0; }, t0 + std::chrono::seconds(30)));
    QCOMPARE(fired, (QList<int>{5, 3, 4, 1, 0}));
    // The last timer is due at 50 ms, so the loop cannot finish sooner.
    QVERIFY(Clock::now() - t0 >= std::chrono::milliseconds(50));
    // A destroyed timer leaves the heap.
    loop.Start(*timers[0], Clock::now() + std::chrono::hours(1));
    timers[0].reset();
    QCOMPARE(loop.ArmedTimers(), std::size_t(0));
}

namespace {
// A pipe whose read end the loop watches; its handler runs `then` once read.
struct WatchedPipe final : EventLoop::Readable
{
    // One byte is written at construction, so the read end is readable on the first pass.
    WatchedPipe() { ok = ::pipe(fds) == 0 && ::write(fds[1], "x", 1) == 1; }
    ~WatchedPipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void OnReadable() override
    {
        char c = 0;
        ++calls;
        // Reading the byte clears the readiness, so the handler is not triggered again.
        if (::read(fds[0], &c, 1) == 1 && then)
            then();
    }
    int fds[2] = {-1, -1};
    bool ok = false;
    int calls = 0;
    std::function<void()> then;
};
} // namespace

// Each handler removes the other, so whichever runs first must stop the other's already-reported
// readiness from being dispatched.
void tst_Link::descriptorRemovedByAnotherHandler()
{
    // Both readable in one pass; whichever runs first takes the other off the loop, whose
    // readiness of this pass is then not handled.
    EventLoop loop;
    WatchedPipe a;
    WatchedPipe b;
    QVERIFY(a.ok && b.ok);
    QVERIFY(loop.Add(a.fds[0], &a));
    QVERIFY(loop.Add(b.fds[0], &b));
    a.then = [&] { loop.Remove(b.fds[0], &b); };
    b.then = [&] { loop.Remove(a.fds[0], &a); };
    // The test expects RunOnce to return 1 and a single handler call in total.
    QCOMPARE(loop.RunOnce(Clock::now() + std::chrono::seconds(10)), 1);
    QCOMPARE(a.calls + b.calls, 1);
    // Only the descriptor whose handler ran is still watched.
    QCOMPARE(loop.Descriptors(), std::size_t(1));
}

void tst_Link::answersThatCount_data()
{
    QTest::addColumn<int>("command"); // armed with 3 tries
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<bool>("fromBoard"); // else from the board's address, another port
    QTest::addColumn<QStringList>("events");

    // A real ERASE_FLASH answer; every row's expected events say whether some datagram counted as
    // the answer to the armed command.
    const QByteArray erased = Answer({ERASE_FLASH});
    QTest::newRow("the answer") << int(ERASE_FLASH) << QList<QByteArray>{erased} << true << QStringList{"Erased"};
    QTest::newRow("a copy of it is none")
        << int(ERASE_FLASH) << QList<QByteArray>{erased, erased} << true << QStringList{"Erased"};
    // Well-formed answers to other commands are ignored, and the erase answer after them still
    // counts.
    QTest::newRow("another command's answer is none")
        << int(ERASE_FLASH) << QList<QByteArray>{Answer({READ_BOOT_INFO, 0, 0, 1, 0}), Answer({READ_CRC}), erased}
        << true << QStringList{"Erased"};
    // Answers whose codes have no event are skipped without disarming the awaited command.
    QTest::newRow("codes with no event stop nothing")
        << int(ERASE_FLASH) << QList<QByteArray>{Answer({JMP_TO_APP}), Answer({6}), Answer({0}), erased} << true
        << QStringList{"Erased"};
    // A frame with a bad CRC is discarded, and the good copy that follows it is taken.
    QTest::newRow("a wrong CRC") << int(ERASE_FLASH)
                                 << QList<QByteArray>{Answer({ERASE_FLASH}, FrameCrc::Wrong), erased} << true
                                 << QStringList{"Erased"};
    // Each datagram is read on its own: halves of a frame are none.
    QTest::newRow("a frame over two datagrams")
        << int(ERASE_FLASH) << QList<QByteArray>{erased.left(2), erased.mid(2)} << true << QStringList{};
    // Stray bytes that include a lone DLE must not spoil the parse of the frame in the next
    // datagram.
    QTest::newRow("a stray DLE before the answer")
        << int(ERASE_FLASH) << QList<QByteArray>{QByteArray("\x01\x10", 2), erased} << true << QStringList{"Erased"};
    QTest::newRow("bytes around the frame")
        << int(ERASE_FLASH) << QList<QByteArray>{"xy" + erased + "z"} << true << QStringList{"Erased"};
    QTest::newRow("from another port") << int(ERASE_FLASH) << QList<QByteArray>{erased} << false << QStringList{};
    // The first boot info payload is one byte short, so it is rejected and counted by
    // ShortBootInfoAnswers. The full one logs major 2 and minor 7 from its last two bytes.
    QTest::newRow("boot info without its version is none")
        << int(READ_BOOT_INFO)
        << QList<QByteArray>{Answer({READ_BOOT_INFO, 0, 0, 2}), Answer({READ_BOOT_INFO, 9, 9, 2, 7})} << true
        << QStringList{"BootInfo 1 2.7"};
    // The CRC arrives low byte first: 0x34 then 0x12 gives 0x1234.
    QTest::newRow("READ_CRC with its CRC")
        << int(READ_CRC) << QList<QByteArray>{Answer({READ_CRC, 0x34, 0x12})} << true << QStringList{"Crc 1234"};
    // The chain arms nothing after its CRC answer, so the copy finds no command waiting and adds
    // no event.
    QTest::newRow("a copy of an answer that armed nothing")
        << int(READ_CRC) << QList<QByteArray>{Answer({READ_CRC, 0x34, 0x12}), Answer({READ_CRC, 0x34, 0x12})} << true
        << QStringList{"Crc 1234"};
    // With only one CRC byte, the answer still ends the wait, but it reports no CRC.
    QTest::newRow("READ_CRC without") << int(READ_CRC) << QList<QByteArray>{Answer({READ_CRC, 0x34})} << true
                                      << QStringList{"Crc none"};
    QTest::newRow("JMP_TO_APP has no answer")
        << int(JMP_TO_APP) << QList<QByteArray>{Answer({JMP_TO_APP})} << true << QStringList{};
    // Only the first RX_DATAGRAM_BYTES bytes of a datagram are read.
    QTest::newRow("the answer in a long datagram")
        << int(ERASE_FLASH) << QList<QByteArray>{erased + QByteArray(300, 'x')} << true << QStringList{"Erased"};
    // The frame starts two bytes before the read limit, so it is cut off and nothing counts. Like
    // the row above, the datagram is counted as oversize.
    QTest::newRow("an answer past the bytes read")
        << int(ERASE_FLASH) << QList<QByteArray>{QByteArray(int(RX_DATAGRAM_BYTES) - 2, 'x') + erased} << true
        << QStringList{};
}

// Every datagram is handed to ReceiveDatagram in turn, in order, without a socket or a loop pass.
void tst_Link::answersThatCount()
{
    QFETCH(int, command);
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(bool, fromBoard);
    QFETCH(QStringList, events);

    // No socket: the datagrams go in through the entry the socket's handler uses.
    const auto frames = FramesOf(firmware(FirmwareBytes(64, 48), HexProducer::SrecCat));
    QVERIFY(frames);
    EventLoop loop;
    TestChain chain(loop, frames);
    // Armed twice: the first one's frame is replaced, nothing of it remains awaited.
    QVERIFY(chain.Link.SendCommand(char(command), 3, 5000));
    QVERIFY(chain.Link.SendCommand(char(command), 3, 5000));
    // Only the board's exact address and port count as the board; one port higher is a stranger.
    sockaddr_in from = chain.Link.BoardAddress();
    if (!fromBoard)
        from.sin_port = htons(ntohs(from.sin_port) + 1);
    // The test chain goes on after an answer (ERASE_FLASH arms PROGRAM_FLASH), so what
    // follows the answer is not its command's any more either.
    for (const QByteArray &d : datagrams)
        chain.Link.ReceiveDatagram(from, reinterpret_cast<const unsigned char *>(d.constData()), std::size_t(d.size()));
    QCOMPARE(chain.Events, events);
    // Every datagram from the other port is counted as foreign, whatever it holds.
    QCOMPARE(chain.Link.ForeignDatagrams(), fromBoard ? 0u : unsigned(datagrams.size()));
    unsigned long longOnes = 0;
    for (const QByteArray &d : datagrams)
        longOnes += fromBoard && std::size_t(d.size()) > RX_DATAGRAM_BYTES;
    QCOMPARE(chain.Link.OversizeDatagrams(), unsigned(longOnes));
    // Only the READ_BOOT_INFO row has a short answer, and it is counted once.
    if (command == READ_BOOT_INFO)
        QCOMPARE(chain.Link.ShortBootInfoAnswers(), 1u);
}

// The loop is never run, so no retry timer can fire, and every frame seen on the wire comes from
// an answer.
void tst_Link::programmingSendsEachFrameInTurn()
{
    const auto frames = FramesOf(firmware(FirmwareBytes(60 * 16, 49), HexProducer::SrecCat));
    QVERIFY(frames);
    QVERIFY(frames->Count() >= 5);
    EventLoop loop;
    TestChain chain(loop, frames);
    std::vector<QByteArray> sent;
    // An open socket to an address of this test's block where nothing listens.
    std::string error;
    // Sends to this address succeed but nothing answers, so answers are injected by hand.
    QVERIFY2(chain.Link.Open(TestAddress(9, SILENT_SUBNET).toStdString(), DEFAULT_BOOTLOADER_PORT, &error),
             error.c_str());
    // The tap sees each outgoing datagram; only those are kept.
    chain.Link.TapDatagrams([&](bool out, const BYTE *bytes, std::size_t length) {
        if (out)
            sent.emplace_back(reinterpret_cast<const char *>(bytes), int(length));
    });
    QVERIFY(chain.Link.SendCommand(PROGRAM_FLASH, 3, 5000));
    const QByteArray programmed = Answer({PROGRAM_FLASH});
    const auto answer = [&] {
        chain.Link.ReceiveDatagram(chain.Link.BoardAddress(),
                                   reinterpret_cast<const unsigned char *>(programmed.data()),
                                   std::size_t(programmed.size()));
    };
    QStringList expected;
    for (std::size_t i = 0; i < frames->Count(); ++i) {
        // Frame i is on the wire, once, and the progress is its records.
        QCOMPARE(sent.size(), i + 1);
        QCOMPARE(sent.back(), QByteArray(frames->At(i).bytes, int(frames->At(i).length)));
        int records = 0;
        int total = 0;
        // During programming, GetProgress reports the cumulative records of the frame on the wire
        // and the file's total.
        chain.Link.GetProgress(&records, &total);
        QCOMPARE(records, int(frames->At(i).records));
        QCOMPARE(total, int(frames->TotalRecords()));
        QVERIFY(chain.Link.AnswerAwaited());
        answer();
        expected << QString("Programmed %1/%2").arg(frames->At(i).records).arg(frames->TotalRecords());
    }
    // The test chain asks READ_CRC once programming is complete; an answer to the last
    // PROGRAM_FLASH again changes nothing.
    expected << "Completed";
    QCOMPARE(chain.Events, expected);
    // The chain armed READ_CRC on Completed, so the last command is no longer PROGRAM_FLASH.
    QCOMPARE(chain.Link.LastCommand(), BYTE(READ_CRC));
    // A late PROGRAM_FLASH answer meets READ_CRC and is ignored.
    answer();
    QCOMPARE(chain.Events, expected);
    // All the frames plus the single READ_CRC request.
    QCOMPARE(sent.size(), frames->Count() + 1);
}

// The test binds its own socket as the board and sends real datagrams to the link's socket.
void tst_Link::answerQueuedBeforeTheFirstSendIsDropped()
{
    // A board of the test's own: a socket on the board's address and port.
    const QString address = TestAddress(10, SILENT_SUBNET);
    const int board = ::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(board >= 0);
    const auto closed = qScopeGuard([board] { ::close(board); });
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(DEFAULT_BOOTLOADER_PORT);
    inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
    QVERIFY(::bind(board, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0);

    const auto frames = FramesOf(firmware(FirmwareBytes(64, 50), HexProducer::SrecCat));
    QVERIFY(frames);
    EventLoop loop;
    TestChain chain(loop, frames);
    std::string error;
    QVERIFY2(chain.Link.Open(address.toStdString(), DEFAULT_BOOTLOADER_PORT, &error), error.c_str());
    // The board replies to the link's local port at the board's address.
    sockaddr_in link = at;
    link.sin_port = htons(chain.Link.LocalPort());
    const QByteArray answer = Answer({READ_CRC, 0x34, 0x12});
    const auto send = [&] {
        return ::sendto(board, answer.constData(), std::size_t(answer.size()), 0,
                        reinterpret_cast<const sockaddr *>(&link), sizeof link)
               == answer.size();
    };
    // A late copy of an answer, queued before the request leaves: not its answer.
    QVERIFY(send());
    QVERIFY(chain.Link.SendCommand(READ_CRC, 3, 5000));
    // A deadline of now makes this a single pass without waiting.
    loop.RunOnce(Clock::now());
    QCOMPARE(chain.Events, QStringList{});
    QVERIFY(chain.Link.AnswerAwaited());
    // The board's answer after the request is.
    QVERIFY(send());
    QVERIFY(loop.RunUntil([&] { return !chain.Events.isEmpty(); }, Clock::now() + std::chrono::seconds(20)));
    QCOMPARE(chain.Events, QStringList{"Crc 1234"});
    // The real answer came before any retry was due, so the request left once.
    QCOMPARE(chain.Link.Transmissions(), 1ul);
}

void tst_Link::datagramsQueuedBehindAnAnswerAreDropped_data()
{
    QTest::addColumn<int>("copies");    // of the answer, from the board
    QTest::addColumn<int>("strangers"); // from the board's address, another port
    QTest::newRow("one copy") << 1 << 0;
    QTest::newRow("a copy and a stranger") << 1 << 1;
    // Case with more queued behind the answer than the one-copy rows.
    QTest::newRow("more than a read takes") << 9 << 4;
    QTest::newRow("strangers only") << 0 << 20;
}

// An answer that arms the next frame leaves behind it only what was queued before that
// frame left: copies of it (a late one would be taken for the next frame's answer) and
// strangers are dropped unread, the strangers counted, however many a read took at once.
void tst_Link::datagramsQueuedBehindAnAnswerAreDropped()
{
    QFETCH(int, copies);
    QFETCH(int, strangers);
    const QString address = TestAddress(11, SILENT_SUBNET);
    // Binds a UDP socket at the test address and returns -1 if the bind fails. Port 0 lets the
    // system choose the port, which gives the stranger a port other than the board's.
    const auto boundAt = [&](std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    const int board = boundAt(DEFAULT_BOOTLOADER_PORT);
    // A stranger on the board's own address, differing only in port.
    const int stranger = boundAt(0);
    const auto closed = qScopeGuard([&] {
        ::close(board);
        ::close(stranger);
    });
    QVERIFY(board >= 0 && stranger >= 0);

    const auto frames = FramesOf(firmware(FirmwareBytes(60 * 16, 52), HexProducer::SrecCat));
    QVERIFY(frames);
    QVERIFY(frames->Count() >= 3);
    EventLoop loop;
    TestChain chain(loop, frames);
    std::string error;
    QVERIFY2(chain.Link.Open(address.toStdString(), DEFAULT_BOOTLOADER_PORT, &error), error.c_str());
    sockaddr_in link{};
    link.sin_family = AF_INET;
    link.sin_port = htons(chain.Link.LocalPort());
    inet_pton(AF_INET, address.toLatin1().constData(), &link.sin_addr);
    const QByteArray answer = Answer({PROGRAM_FLASH});
    const auto send = [&](int from) {
        return ::sendto(from, answer.constData(), std::size_t(answer.size()), 0,
                        reinterpret_cast<const sockaddr *>(&link), sizeof link)
               == answer.size();
    };
    QVERIFY(chain.Link.SendCommand(PROGRAM_FLASH, 3, 5000));
    // Frame 0's answer, then the rest, all queued before one pass reads any.
    QVERIFY(send(board));
    for (int i = 0; i < std::max(copies, strangers); ++i) {
        QVERIFY(i >= copies || send(board));
        QVERIFY(i >= strangers || send(stranger));
    }
    // One pass takes frame 0's answer, sends frame 1, and drops everything queued behind it.
    QCOMPARE(loop.RunOnce(Clock::now()), 1);
    const QString programmed = QString("Programmed %1/%2").arg(frames->At(0).records).arg(frames->TotalRecords());
    QCOMPARE(chain.Events, QStringList{programmed});
    // Only strangers are counted; dropped copies of the board's answer are not.
    QCOMPARE(chain.Link.ForeignDatagrams(), unsigned(strangers));
    // Frame 0 and frame 1, with no resends.
    QCOMPARE(chain.Link.Transmissions(), 2ul);
    QVERIFY(chain.Link.AnswerAwaited());
    // A second pass finds nothing left to turn into an event.
    loop.RunOnce(Clock::now());
    QCOMPARE(chain.Events.size(), 1);

    // Frame 1 is what the board's next answer is for.
    QVERIFY(send(board));
    QVERIFY(loop.RunUntil([&] { return chain.Events.size() > 1; }, Clock::now() + std::chrono::seconds(20)));
    QCOMPARE(chain.Events.last(), QString("Programmed %1/%2").arg(frames->At(1).records).arg(frames->TotalRecords()));
    QCOMPARE(chain.Link.Transmissions(), 3ul);
}

// Every send fails, so the tries run out with nothing transmitted, and the link still reports
// NoAnswer.
void tst_Link::failedSendsCountAsTries()
{
    // Port 0 is no destination: every send fails at once, nothing leaves the socket.
    const auto frames = FramesOf(firmware(FirmwareBytes(64, 51), HexProducer::SrecCat));
    QVERIFY(frames);
    EventLoop loop;
    TestChain chain(loop, frames);
    std::string error;
    // Opening to port 0 succeeds; only the sends fail.
    QVERIFY2(chain.Link.Open(TestAddress(11, SILENT_SUBNET).toStdString(), 0, &error), error.c_str());
    QVERIFY(chain.Link.SendError().empty());
    QVERIFY(chain.Link.SendCommand(ERASE_FLASH, 3, 20));
    QVERIFY(loop.RunUntil([&] { return !chain.Events.isEmpty(); }, Clock::now() + std::chrono::seconds(20)));
    QCOMPARE(chain.Events, QStringList{"NoAnswer 2"});
    // Transmissions counts only sends that left the socket.
    QCOMPARE(chain.Link.Transmissions(), 0ul);
    int sent = 0;
    int tries = 0;
    chain.Link.GetProgress(&sent, &tries);
    // Each of the three failed attempts counted as a try.
    QCOMPARE(sent, 3);
    // The last send's errno text is kept, and sending to port 0 gives EINVAL.
    QCOMPARE(QString::fromStdString(chain.Link.SendError()), QString("invalid argument"));
}

void tst_Link::lineOfBoardsOnOneLoop_data()
{
    QTest::addColumn<int>("faulty"); // the board given malformed answers, or -1
    QTest::newRow("every board answers well") << -1;
    QTest::newRow("one board's answers malformed") << 17;
}

void tst_Link::lineOfBoardsOnOneLoop()
{
    QFETCH(int, faulty);
    // Sixty-four boards share one event loop and one simulator process.
    constexpr int BOARDS = 64;
    const QString file = firmware(FirmwareBytes(16 * 1024, 45), HexProducer::SrecCat);
    HexImage expected;
    QVERIFY(ReadHexImage(file, expected));
    const auto frames = FramesOf(file);
    QVERIFY(frames);

    // The simulator is told to take no time over an erase, keeping the run short.
    QStringList args{"--ip", LineOf(LINE_SUBNET, BOARDS), "--erase-ms", "0"};
    // Fault options apply only to the board at this address, with a fixed seed so the run can be
    // repeated.
    if (faulty >= 0)
        args << "--fault-board" << TestAddress(1 + faulty, LINE_SUBNET) << "--seed"
             << "3"
             << "--corrupt-answers"
             << "0.3"
             << "--junk-datagrams"
             << "0.3"
             << "--stray-dle"
             << "0.3";
    SimProcess sim(args);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QCOMPARE(sim.boards(), BOARDS);

    EventLoop loop;
    std::vector<std::unique_ptr<TestChain>> chains;
    for (int i = 0; i < BOARDS; ++i) {
        // Each chain owns its link; all of them run on the same loop.
        chains.push_back(std::make_unique<TestChain>(loop, frames));
        QString error;
        QVERIFY2(chains.back()->Start(sim.address(i), &error), qPrintable(error));
    }
    QVERIFY(loop.RunUntil([&] { return AllEnded(chains); }, Clock::now() + std::chrono::seconds(90)));

    const QStringList clean = CleanEvents(*frames);
    for (int i = 0; i < BOARDS; ++i) {
        const TestChain &c = *chains[i];
        // The faulty board's events may include retries, so it is left out of the exact checks.
        if (i == faulty)
            continue;
        QCOMPARE(c.Events, clean);
        QCOMPARE(int(c.Result), int(TestChain::End::Verified));
        // Each request answered at its first send, none heard from anyone else.
        QCOMPARE(c.Link.Transmissions(), (unsigned long)(frames->Count() + 3));
        QCOMPARE(c.Link.ForeignDatagrams(), 0u);
    }
    if (faulty >= 0) {
        // The simulator must report corruptions for that board, and the link must have resent
        // because of them.
        QVERIFY(sim.count("corrupted", QString(), faulty) > 0);
        QVERIFY(chains[faulty]->Link.Transmissions() > frames->Count() + 3);
    }

    // Dumps are read only after the simulator has stopped.
    QVERIFY(sim.stop());
    for (int i = 0; i < BOARDS; ++i) {
        // The faulty board's flash is compared only if its chain still verified.
        if (i == faulty && chains[i]->Result != TestChain::End::Verified)
            continue;
        HexImage dump;
        QString error;
        QVERIFY2(sim.readDump(i, dump, &error), qPrintable(error));
        QVERIFY2(dump.bytes == expected.bytes, qPrintable(sim.address(i)));
    }
}

void tst_Link::silentBoard_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("delayMs");

    QTest::newRow("READ_BOOT_INFO") << int(READ_BOOT_INFO) << 5 << 100;
    QTest::newRow("ERASE_FLASH") << int(ERASE_FLASH) << 3 << 300;
    QTest::newRow("PROGRAM_FLASH") << int(PROGRAM_FLASH) << 3 << 200;
    QTest::newRow("READ_CRC") << int(READ_CRC) << 4 << 150;
    QTest::newRow("one try") << int(ERASE_FLASH) << 1 << 200;
    // No answer comes, none is missed: one send, no event.
    QTest::newRow("JMP_TO_APP") << int(JMP_TO_APP) << 200 << 200;
}

void tst_Link::silentBoard()
{
    QFETCH(int, command);
    QFETCH(int, tries);
    QFETCH(int, delayMs);
    // A jump is sent once, and 10 ms is only a nominal gap. For READ_BOOT_INFO the loop's bound is
    // 5 × 100 + 20000 = 20500 ms.
    const bool jump = command == JMP_TO_APP;
    const int sends = jump ? 1 : tries;
    const int gapMs = jump ? 10 : delayMs;

    const auto frames = FramesOf(firmware(FirmwareBytes(64, 46), HexProducer::SrecCat));
    QVERIFY(frames);
    SimProcess sim({"--ip", TestAddress(1, SILENT_SUBNET), "--silent"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    EventLoop loop;
    TestChain chain(loop, frames);
    std::string error;
    QVERIFY2(chain.Link.Open(sim.address().toStdString(), DEFAULT_BOOTLOADER_PORT, &error), error.c_str());
    std::vector<Clock::time_point> sent;
    chain.Link.TapDatagrams([&](bool out, const BYTE *, std::size_t) {
        if (out)
            sent.push_back(Clock::now());
    });
    QVERIFY(chain.Link.SendCommand(char(command), USHORT(tries), USHORT(delayMs)));
    QCOMPARE(sent.size(), std::size_t(1)); // the first try leaves at once
    // The jump arms no answer, so the run also ends once no timer is left armed.
    QVERIFY(loop.RunUntil([&] { return chain.Result != TestChain::End::Running || loop.ArmedTimers() == 0; },
                          Clock::now() + std::chrono::milliseconds(sends * gapMs + 20000)));

    QCOMPARE(int(sent.size()), sends);
    QCOMPARE(int(chain.Link.Transmissions()), sends);
    for (std::size_t i = 1; i < sent.size(); ++i)
        QVERIFY(sent[i] - sent[i - 1] >= std::chrono::milliseconds(delayMs) - std::chrono::milliseconds(1));
    int sentCount = 0;
    int triesOf = 0;
    chain.Link.GetProgress(&sentCount, &triesOf);
    if (jump) {
        QVERIFY(chain.Events.isEmpty());
        QVERIFY(chain.Link.JumpSent());
        QCOMPARE(triesOf, 1);
    } else {
        // Raised once, after the last try had its whole wait.
        QCOMPARE(chain.Events, QStringList{QString("NoAnswer %1").arg(command)});
        QVERIFY(chain.NoAnswerAt - sent.back() >= std::chrono::milliseconds(delayMs) - std::chrono::milliseconds(1));
        // During PROGRAM_FLASH, GetProgress reports records rather than sends and tries, so those
        // counts are not compared.
        if (command != PROGRAM_FLASH)
            QCOMPARE(triesOf, tries);
    }
    if (command != PROGRAM_FLASH)
        QCOMPARE(sentCount, sends);
    QCOMPARE(chain.Link.AnswerAwaited(), false);
    QCOMPARE(loop.ArmedTimers(), std::size_t(0));

    // The board heard every try.
    static const char *const names[] = {"", "READ_BOOT_INFO", "ERASE_FLASH", "PROGRAM_FLASH", "READ_CRC", "JMP_TO_APP"};
    // Retried because the simulator's counts may trail the link's sends.
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("silent", names[command]), sends, 10000);
}

void tst_Link::floodedLinkDoesNotHoldTheOthers()
{
    // Board 0's link is flooded, and the other seven must still finish their runs.
    constexpr int BOARDS = 8;
    const QString file = firmware(FirmwareBytes(32 * 1024, 47), HexProducer::SrecCat);
    const auto frames = FramesOf(file);
    QVERIFY(frames);
    SimProcess sim({"--ip", LineOf(FLOOD_SUBNET, BOARDS), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));

    EventLoop loop;
    std::vector<std::unique_ptr<TestChain>> chains;
    for (int i = 0; i < BOARDS; ++i) {
        chains.push_back(std::make_unique<TestChain>(loop, frames));
        QString error;
        // The links are only opened here; the requests wait until the flood is running.
        QVERIFY2(chains.back()->Open(sim.address(i), &error), qPrintable(error));
    }

    // Datagrams at the first link's socket from its board's address but another port, as
    // fast as three threads send them (more than one reader takes), from before the boards
    // are asked until the others are done; bounded in count and time.
    const std::uint16_t target = chains[0]->Link.LocalPort();
    QVERIFY(target != 0);
    std::atomic<bool> stop{false};
    std::atomic<long> flooded{0};
    const auto flood = [&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, sim.address(0).toLatin1().constData(), &from.sin_addr);
        sockaddr_in to = from;
        to.sin_port = htons(target);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0)
            return;
        // Only the first five bytes are set; the rest are zero.
        const unsigned char junk[64] = {0x01, 0x03, 0x30, 0x63, 0x04};
        const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
        // Each thread stops at the flag, at 60 s, or after 20 million sends, whichever comes
        // first.
        for (long i = 0; i < 20000000 && !stop && Clock::now() < end; ++i) {
            if (::sendto(fd, junk, sizeof junk, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) > 0)
                ++flooded;
        }
        ::close(fd);
    };
    // A burst queued before a pass: the pass reads only its bound of it.
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(fd >= 0);
        const auto closed = qScopeGuard([fd] { ::close(fd); });
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, sim.address(0).toLatin1().constData(), &to.sin_addr);
        // The bind happens while the port is still 0, so the socket gets a system-chosen port on
        // board 0's address. Only afterwards is the port set to the destination.
        QVERIFY(::bind(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0);
        to.sin_port = htons(target);
        const unsigned char junk[8] = {};
        for (int i = 0; i < 100; ++i)
            QVERIFY(::sendto(fd, junk, sizeof junk, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) > 0);
    }
    // One pass reads the queued burst from this stranger.
    QCOMPARE(loop.RunOnce(Clock::now()), 1);
    // Of the 100 queued datagrams, a single pass reads and counts exactly DATAGRAMS_PER_PASS.
    QCOMPARE(chains[0]->Link.ForeignDatagrams(), unsigned(BoardLink::DATAGRAMS_PER_PASS));

    std::thread floods[3];
    for (std::thread &t : floods)
        t = std::thread(flood);
    // The guard stops and joins the threads on every exit, failed checks included, because they
    // use this function's locals.
    const auto joined = qScopeGuard([&] {
        stop = true;
        for (std::thread &t : floods)
            t.join();
    });
    // Waits until the flood is well underway before any board is asked.
    QTRY_VERIFY_WITH_TIMEOUT(flooded > 20000, 20000);
    for (const auto &c : chains)
        QVERIFY(c->Begin());
    const auto othersEnded = [&] {
        for (int i = 1; i < BOARDS; ++i)
            if (chains[i]->Result == TestChain::End::Running)
                return false;
        return true;
    };
    // Only boards 1 to 7 have to finish; board 0's result is not checked.
    QVERIFY(loop.RunUntil(othersEnded, Clock::now() + std::chrono::seconds(60)));
    stop = true;
    for (int i = 1; i < BOARDS; ++i) {
        QCOMPARE(chains[i]->Events, CleanEvents(*frames));
        QCOMPARE(int(chains[i]->Result), int(TestChain::End::Verified));
    }
    QVERIFY(flooded > 0);
    std::string first;
    // ForeignDatagrams can also return the first foreign sender as "address:port", and the address
    // part must be board 0's.
    QVERIFY(chains[0]->Link.ForeignDatagrams(&first) > 0);
    QCOMPARE(QString::fromStdString(first).section(':', 0, 0), sim.address(0));
}

QTEST_GUILESS_MAIN(tst_Link)
#include "tst_link.moc"
