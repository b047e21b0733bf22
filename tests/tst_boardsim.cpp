// The board simulator, driven as a test host would drive it: over real UDP on
// loopback, answers decoded with the project's codec, faults counted in the
// transcript, the programmed bytes read back from the dump. Each test function has
// its own address from TestAddress(20) on; the lines of several boards live in
// TestAddress(N, LINE_SUBNET), where no other suite binds.
#include "BoardSimulator.h"
#include "BootLoaderTypes.h"
#include "CliProcess.h"
#include "Crc.h"
#include "Firmware.h"
#include "FrameCodec.h"
#include "HexImage.h"
#include "SimCodec.h"
#include "SimProcess.h"
#include "TestNet.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <memory>
#include <random>

using Bytes = std::vector<unsigned char>;

namespace {

// The third octet of the lines of boards: the scan's tests take 1..9 for their blocks.
constexpr int LINE_SUBNET = 30;

// Builds one Intel HEX record in binary: byte count, offset high then low, type, data, and a
// checksum that brings the byte sum to zero modulo 256. Record(0x01, 0, {}) is 00 00 00 01 FF, the
// end-of-file record the dumps end with.
Bytes Record(std::uint8_t type, std::uint16_t offset, const Bytes &data)
{
    Bytes rec = {static_cast<unsigned char>(data.size()), static_cast<unsigned char>(offset >> 8),
                 static_cast<unsigned char>(offset & 0xFF), type};
    rec.insert(rec.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char b : rec)
        sum += b;
    // This is the two's complement of the sum's low byte. When that byte is 0, 0x100 narrows to a
    // checksum of 0.
    rec.push_back(static_cast<unsigned char>(0x100 - (sum & 0xFF)));
    return rec;
}

// A PROGRAM_FLASH payload is the command byte followed by the records back to back, with nothing
// between them. Callers wrap it with EncodeFrame.
Bytes Batch(const std::vector<Bytes> &records)
{
    Bytes payload = {PROGRAM_FLASH};
    for (const Bytes &r : records)
        payload.insert(payload.end(), r.begin(), r.end());
    return payload;
}

// A READ_CRC payload is 11 bytes: start and length as four bytes each, low byte first, then the
// expected CRC, low byte first. Start 0x9D000000 becomes 00 00 00 9D.
Bytes ReadCrcRequest(std::uint32_t start, std::uint32_t len, std::uint16_t crc)
{
    Bytes p = {READ_CRC};
    for (int i = 0; i < 4; ++i)
        p.push_back(static_cast<unsigned char>(start >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        p.push_back(static_cast<unsigned char>(len >> (8 * i)));
    p.push_back(static_cast<unsigned char>(crc & 0xFF));
    p.push_back(static_cast<unsigned char>(crc >> 8));
    return p;
}

// The project's CRC over a byte vector, the value that READ_CRC answers are compared against.
std::uint16_t Crc(const Bytes &bytes)
{
    return CalculateCrc(reinterpret_cast<const char *>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

// Produces deterministic test bytes. Each byte is bits 16 to 23 of a linear congruential state
// started from the seed, so the same (n, seed) always gives the same bytes. A test can therefore
// rebuild its expected data later instead of keeping it.
Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return out;
}

// A HEX text line, built independently of the simulator's writer.
QByteArray HexLine(std::uint8_t type, std::uint16_t offset, const Bytes &data)
{
    // Formats the binary record the way the dump writes it: a colon, then uppercase hex. Expected
    // dumps are compared byte for byte, so the case matters.
    const Bytes rec = Record(type, offset, data);
    return ":" + QByteArray(reinterpret_cast<const char *>(rec.data()), static_cast<int>(rec.size())).toHex().toUpper();
}

// Collects the answer field of each transcript entry, in transcript order, so the fates of a whole
// run compare as one list.
QStringList Answers(const QList<TranscriptEntry> &entries)
{
    QStringList out;
    for (const TranscriptEntry &e : entries)
        out << e.answer;
    return out;
}

// The simulator of this very build: the subject of these tests, sanitized when the
// build is (other tests may talk to a plain build's simulator instead).
class OwnSim : public SimProcess
{
public:
    // Passes the arguments on, with this build's simulator binary as the program to run.
    explicit OwnSim(const QStringList &arguments = {})
        : SimProcess(arguments, Path())
    {}
    // OSTRELIN_BIN_DIR is a string literal given at build time, and the path is the two literals
    // joined.
    static QString Path() { return QStringLiteral(OSTRELIN_BIN_DIR "/ostrelin-board-sim"); }
};

// The test's side of the link: a plain UDP socket on the test's own address.
class Host
{
public:
    // Port 0 lets the system choose a free port. A failed bind is only recorded, and tests check
    // bound() before relying on the socket.
    explicit Host(const QString &address) { bound_ = socket_.bind(QHostAddress(address), 0); }

    bool bound() const { return bound_; }

    // Sends raw bytes, framed or not, to board `board` of the simulator.
    bool send(const SimProcess &sim, const Bytes &frame, int board = 0)
    {
        const QByteArray bytes(reinterpret_cast<const char *>(frame.data()), static_cast<int>(frame.size()));
        // Returns true only when the whole datagram was written.
        return socket_.writeDatagram(bytes, QHostAddress(sim.address(board)), sim.port(board)) == bytes.size();
    }

    // Frames the payload and sends it to the first board, the only one a single-board simulator
    // has.
    bool request(const SimProcess &sim, const Bytes &payload) { return send(sim, EncodeFrame(payload)); }

    // Waits up to timeoutMs for the next datagram and hands it out. The wait passed to
    // waitForReadyRead is at least 1 ms, so an almost spent deadline never becomes a zero or
    // endless wait. On timeout, a datagram that slipped in at the last moment is still taken by
    // calling again with a zero timeout.
    bool next(QNetworkDatagram &datagram, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!socket_.hasPendingDatagrams()) {
            if (deadline.hasExpired()
                || !socket_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
                return socket_.hasPendingDatagrams() ? next(datagram, 0) : false;
        }
        datagram = socket_.receiveDatagram();
        return datagram.isValid();
    }

    // The next datagram must come from the simulator and hold one well-formed frame.
    bool answer(const SimProcess &sim, Bytes &payload, int timeoutMs = 5000)
    {
        QNetworkDatagram d;
        if (!next(d, timeoutMs) || d.senderAddress() != QHostAddress(sim.address()) || d.senderPort() != sim.port())
            return false;
        const QByteArray bytes = d.data();
        return DecodeFrame(reinterpret_cast<const unsigned char *>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()), payload);
    }

    // True when nothing arrives within `ms`.
    bool quiet(int ms)
    {
        QNetworkDatagram d;
        return !next(d, ms);
    }

private:
    QUdpSocket socket_;
    bool bound_ = false;
};

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name.
class tst_BoardSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inProcessDumpLayout();
    void imageAtStart();
    void eraseForgetsEverything_data();
    void eraseForgetsEverything();
    void commandAnswers();
    void programBatchBases();
    void programHexFile();
    void repeatedBatchIsWrittenAgain();
    void faults_data();
    void faults();
    void outage_data();
    void outage();
    void malformed_data();
    void malformed();
    void rejected_data();
    void rejected();
    void crcFaults_data();
    void crcFaults();
    void seedReproducible();
    void exitPaths_data();
    void exitPaths();
    void dumpFailure();
    void bindFailure();
    void badOptions_data();
    void badOptions();
    void help();
    void codecAgreesWithEngine();
    void lineOfBoards();
    void lineFaultPlansApart();
    void lineBindFailure();
};

// Stops the suite at once, naming the path, when the simulator binary was not built, rather than
// letting every test that starts it fail.
void tst_BoardSim::initTestCase()
{
    QVERIFY2(QFileInfo(OwnSim::Path()).isExecutable(), qPrintable(OwnSim::Path()));
}

// The library alone, no sockets: the dump splits runs at 16 bytes and at 64 KiB
// blocks, and reaches the very last byte of the image.
void tst_BoardSim::inProcessDumpLayout()
{
    BoardConfig config;
    BoardSimulator board(config);
    const Bytes a = Pattern(20, 1);
    const Bytes b = {0xAB};
    // Base 0x1D00 puts the 20 bytes of a at hex 0x1D00FFF8 to 0x1D01000B, and base 0x1D4F puts b
    // at 0x1D4FFFFF. The dump shows these under bases 0x9D00, 0x9D01 and 0x9D4F.
    const Bytes frame = EncodeFrame(Batch({Record(0x04, 0, {0x1D, 0x00}), Record(0x00, 0xFFF8, a),
                                           Record(0x04, 0, {0x1D, 0x4F}), Record(0x00, 0xFFFF, b)}));
    // Decodes the frame, applies its records and reports the outcome, with no socket involved.
    const Outcome out = board.HandleDatagram(frame.data(), frame.size());
    QCOMPARE(int(out.fate), int(AnswerFate::Sent));
    QCOMPARE(out.records, std::size_t(4));
    // The count is 20 bytes of a plus the single byte b; base records write nothing.
    QCOMPARE(board.Image().WrittenCount(), std::size_t(21));

    // The 20-byte run splits at the 64 KiB boundary into 8 bytes at 0xFFF8 under base 0x9D00 and
    // 12 bytes at 0x0000 under 0x9D01. Since 12 is under 16, only the block boundary splits it.
    // Each run opens with its own base record, and the text ends with the end-of-file record.
    const QByteArray expected =
        HexLine(0x04, 0, {0x9D, 0x00}) + "\n" + HexLine(0x00, 0xFFF8, Bytes(a.begin(), a.begin() + 8)) + "\n"
        + HexLine(0x04, 0, {0x9D, 0x01}) + "\n" + HexLine(0x00, 0x0000, Bytes(a.begin() + 8, a.end())) + "\n"
        + HexLine(0x04, 0, {0x9D, 0x4F}) + "\n" + HexLine(0x00, 0xFFFF, b) + "\n" + ":00000001FF\n";
    QCOMPARE(QByteArray::fromStdString(board.Image().WrittenAsIntelHex()), expected);
}

// --image: the flash holds the records from the start, as if programmed before, and an
// erase takes them away like anything else.
void tst_BoardSim::imageAtStart()
{
    const Bytes a = Pattern(20, 3);
    const Bytes records = Batch({Record(0x04, 0, {0x1D, 0x00}), Record(0x00, 0x0100, a)});
    BoardConfig config;
    config.initialRecords.assign(records.begin() + 1, records.end()); // without PROGRAM_FLASH's byte
    BoardSimulator board(config);
    // Only the 20 data bytes count as written; the base record adds none.
    QCOMPARE(board.Image().WrittenCount(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        QCOMPARE(board.Image().At(0x9D000100u + std::uint32_t(i)), a[i]);
    // The byte just before the run stays unwritten, so nothing beyond the records' own bytes is
    // marked.
    QVERIFY(!board.Image().IsWritten(0x9D0000FFu));

    const Bytes erase = EncodeFrame({ERASE_FLASH});
    QCOMPARE(int(board.HandleDatagram(erase.data(), erase.size()).fate), int(AnswerFate::Sent));
    QCOMPARE(board.Image().WrittenCount(), std::size_t(0));
    // Erased flash reads back as 0xFF.
    QCOMPARE(board.Image().At(0x9D000100u), std::uint8_t(0xFF));
}

// One written span: `length` pattern bytes from device address `address`.
struct Span
{
    // The device address of the first byte, as the dump and READ_CRC use it, for example
    // 0x9D000000.
    std::uint32_t address;
    std::uint32_t length;
    // The seed passed to Pattern for the span's bytes.
    unsigned seed;
};
// Lets QList<Span> serve as a column type of the data-driven test.
Q_DECLARE_METATYPE(QList<Span>)

namespace {

// PROGRAM_FLASH frames that write `span`, 16 bytes per record, with a linear base
// record before each 64 KiB block.
std::vector<Bytes> SpanFrames(const Span &span)
{
    std::vector<Bytes> frames;
    const Bytes data = Pattern(span.length, span.seed);
    for (std::uint32_t done = 0; done < span.length;) {
        // Clears the top bit to get the hex address, so device 0x9D000000 becomes hex 0x1D000000.
        const std::uint32_t hex = (span.address & 0x7FFFFFFF) + done;
        // The record length is at most 16, no more than is left, and never past the end of the
        // current 64 KiB block. For span {0x9D0FFFF8, 16}, hex 0x1D0FFFF8 leaves 8 bytes in its
        // block, so 8 bytes go there and the next frame writes 8 at 0x1D100000.
        const std::uint32_t n = std::min<std::uint32_t>({16, span.length - done, 0x10000 - (hex & 0xFFFF)});
        // The base record's data is the upper 16 bits of the hex address, high byte first.
        const Bytes base = {static_cast<unsigned char>(hex >> 24), static_cast<unsigned char>(hex >> 16)};
        frames.push_back(
            EncodeFrame(Batch({Record(0x04, 0, base), Record(0x00, static_cast<std::uint16_t>(hex & 0xFFFF),
                                                             Bytes(data.begin() + done, data.begin() + done + n))})));
        done += n;
    }
    return frames;
}

// Hands the frame to the board directly and expects it to be answered.
void Feed(BoardSimulator &board, const Bytes &frame)
{
    const Outcome out = board.HandleDatagram(frame.data(), frame.size());
    QCOMPARE(int(out.fate), int(AnswerFate::Sent));
}

} // namespace

// Whatever a board held before an erase, afterwards it must be indistinguishable from a
// board that never held it: the same dump, the same CRC over any range, no overwrites
// counted. The spans cross the simulator's 4 KiB blocks and 64 KiB HEX blocks, and the
// last byte of the image.
void tst_BoardSim::eraseForgetsEverything_data()
{
    // The columns are the spans written before the erases, the number of erases, the spans written
    // after them, and the range whose CRC is checked.
    QTest::addColumn<QList<Span>>("before");
    QTest::addColumn<int>("erases");
    QTest::addColumn<QList<Span>>("after");
    QTest::addColumn<std::uint32_t>("crcStart");
    QTest::addColumn<std::uint32_t>("crcLength");

    QTest::newRow("same bytes rewritten")
        << QList<Span>{{0x9D000000, 64, 1}} << 1 << QList<Span>{{0x9D000000, 64, 2}} << 0x9D000000u << 64u;
    // The first span runs from 0x9D000FE0 to 0x9D00101F, across the 4 KiB boundary at 0x9D001000.
    // The later span ends at 0x9D000FFF, so the second block gets nothing new.
    QTest::newRow("old run crosses into a block left stale")
        << QList<Span>{{0x9D000FE0, 64, 3}} << 1 << QList<Span>{{0x9D000FE8, 24, 4}} << 0x9D000F00u << 0x200u;
    // One span crosses the 64 KiB boundary at 0x9D010000 and the other ends at the last byte,
    // 0x9D4FFFFF. With nothing written afterwards, both boards hold only erased bytes.
    QTest::newRow("nothing written after the erase")
        << QList<Span>{{0x9D00FFF0, 48, 5}, {0x9D4FFFF0, 16, 6}} << 1 << QList<Span>{} << 0x9D00F000u << 0x2000u;
    // 4096 bytes fill the 4 KiB block from 0x9D001000. After three erases, 40 bytes go into its
    // middle and one byte at the last address, and the CRC covers all 0x500000 bytes from
    // 0x9D000000.
    QTest::newRow("new bytes beside old ones, three erases")
        << QList<Span>{{0x9D001000, 4096, 7}} << 3 << QList<Span>{{0x9D001800, 40, 8}, {0x9D4FFFFF, 1, 9}}
        << 0x9D000000u << 0x500000u;
    QTest::newRow("no erase needed: nothing before")
        << QList<Span>{} << 1 << QList<Span>{{0x9D0FFFF8, 16, 10}} << 0x9D0FF000u << 0x2000u;
}

void tst_BoardSim::eraseForgetsEverything()
{
    QFETCH(QList<Span>, before);
    QFETCH(int, erases);
    QFETCH(QList<Span>, after);
    QFETCH(std::uint32_t, crcStart);
    QFETCH(std::uint32_t, crcLength);

    BoardConfig config;
    // No erase delay, so the repeated erases cost no time.
    config.eraseMs = 0;
    BoardSimulator used(config);
    // The fresh board also gets one erase, so what `used` held before is the only difference
    // between the two boards.
    BoardSimulator fresh(config);
    const Bytes erase = EncodeFrame({ERASE_FLASH});
    for (const Span &span : before) {
        for (const Bytes &frame : SpanFrames(span))
            Feed(used, frame);
    }
    for (int i = 0; i < erases; ++i)
        Feed(used, erase);
    Feed(fresh, erase);
    std::size_t expectedCount = 0;
    for (const Span &span : after) {
        // The after spans never overlap, so the written count is the sum of their lengths.
        expectedCount += span.length;
        for (const Bytes &frame : SpanFrames(span)) {
            Feed(used, frame);
            Feed(fresh, frame);
        }
    }

    // Writes after an erase land only on erased bytes, so none counts as an overwrite.
    QCOMPARE(used.Image().Overwrites(), std::size_t(0));
    QCOMPARE(used.Image().WrittenCount(), expectedCount);
    QCOMPARE(QByteArray::fromStdString(used.Image().WrittenAsIntelHex()),
             QByteArray::fromStdString(fresh.Image().WrittenAsIntelHex()));
    // Compares at most the first 0x4000 bytes of the range one by one, leaving the 5 MiB row to
    // the CRC check below. Bounding the offset a - crcStart rather than a keeps the loop right
    // even where an end address would wrap past 2^32.
    for (std::uint32_t a = crcStart; a - crcStart < crcLength && a - crcStart < 0x4000; ++a) {
        QCOMPARE(used.Image().At(a), fresh.Image().At(a));
        QCOMPARE(used.Image().IsWritten(a), fresh.Image().IsWritten(a));
    }

    // The board's READ_CRC answer over the range, against the CRC of what the fresh
    // board holds there, computed from its bytes one by one.
    Bytes expected;
    // Unwritten bytes of the fresh board read as erased, so the expected CRC covers them too.
    for (std::uint32_t i = 0; i < crcLength; ++i)
        expected.push_back(fresh.Image().At(crcStart + i));
    const Bytes request = EncodeFrame(ReadCrcRequest(crcStart, crcLength, Crc(expected)));
    const Outcome out = used.HandleDatagram(request.data(), request.size());
    QCOMPARE(int(out.fate), int(AnswerFate::Sent));
    // The board compares its own CRC with the one in the request and records the verdict as its
    // last extra.
    QCOMPARE(out.extras.back(), std::make_pair(std::string("crc"), std::string("match")));
}

void tst_BoardSim::commandAnswers()
{
    // A 300 ms erase time makes the erase wait measurable below.
    OwnSim sim({"--ip", TestAddress(20), "--version", "2.7", "--erase-ms", "300"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // A single address gives one board on the default port 6234.
    QCOMPARE(sim.address(), QString(TestAddress(20)));
    QCOMPARE(sim.port(), quint16(6234));
    Host host(TestAddress(20));
    QVERIFY(host.bound());
    Bytes answer;

    QVERIFY(host.request(sim, {READ_BOOT_INFO}));
    QVERIFY(host.answer(sim, answer));
    QVERIFY(answer.size() >= 5);
    QCOMPARE(answer[0], READ_BOOT_INFO);
    QCOMPARE(answer[3], 2);
    // Bytes 3 and 4 carry the major and minor numbers of --version 2.7.
    QCOMPARE(answer[4], 7);

    QElapsedTimer erase;
    erase.start();
    QVERIFY(host.request(sim, {ERASE_FLASH}));
    QVERIFY(host.answer(sim, answer));
    // The check uses 250 rather than 300 ms, leaving 50 ms of slack for timer granularity.
    QVERIFY2(erase.elapsed() >= 250, qPrintable(QString::number(erase.elapsed())));
    QCOMPARE(answer, Bytes{ERASE_FLASH});

    const Bytes data = Pattern(20, 2);
    // The 20 bytes go as records of 16 and 4 at offsets 0 and 0x10, so they fill 0x9D000000 to
    // 0x9D000013.
    const Bytes batch =
        Batch({Record(0x04, 0, {0x1D, 0x00}), Record(0x00, 0x0000, Bytes(data.begin(), data.begin() + 16)),
               Record(0x00, 0x0010, Bytes(data.begin() + 16, data.end()))});
    QVERIFY(host.request(sim, batch));
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer, Bytes{PROGRAM_FLASH});

    // The written bytes, then the same range with 12 erased bytes after it.
    Bytes padded = data;
    padded.resize(32, 0xFF);
    // Each pair holds the expected bytes and the length asked for. The answer carries the board's
    // own CRC, so equal bytes give our CRC back.
    const std::pair<Bytes, std::uint32_t> ranges[] = {{data, 20}, {padded, 32}};
    for (const auto &range : ranges) {
        const std::uint16_t crc = Crc(range.first);
        QVERIFY(host.request(sim, ReadCrcRequest(0x9D000000, range.second, crc)));
        QVERIFY(host.answer(sim, answer));
        QCOMPARE(answer,
                 (Bytes{READ_CRC, static_cast<unsigned char>(crc & 0xFF), static_cast<unsigned char>(crc >> 8)}));
    }
    // A range running past the image end is answered with the command byte only.
    QVERIFY(host.request(sim, ReadCrcRequest(0x9D4FFFF0, 0x20, 0)));
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer, Bytes{READ_CRC});

    // JMP_TO_APP and an unknown command are not answered: the next answer is the one
    // to the READ_BOOT_INFO sent after them.
    QVERIFY(host.request(sim, {JMP_TO_APP}));
    QVERIFY(host.request(sim, {0x09}));
    QVERIFY(host.request(sim, {READ_BOOT_INFO}));
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer[0], READ_BOOT_INFO);

    // The transcript may lag behind the answers, so the test waits until all nine requests are in
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(sim.transcript().size(), 9, 10000);
    const QList<TranscriptEntry> t = sim.transcript();
    // The unknown command 0x09 is logged by its number.
    const QStringList commands = {"READ_BOOT_INFO", "ERASE_FLASH", "PROGRAM_FLASH", "READ_CRC", "READ_CRC", "READ_CRC",
                                  "JMP_TO_APP",     "9",           "READ_BOOT_INFO"};
    for (int i = 0; i < commands.size(); ++i)
        QCOMPARE(t[i].command, commands[i]);
    QCOMPARE(Answers(t), (QStringList{"sent", "sent", "sent", "sent", "sent", "sent", "none", "none", "sent"}));
    // The batch's base record and both of its data records.
    QCOMPARE(t[2].records, 3);
    QCOMPARE(t[2].fields.value("write"), QString("done"));
    QCOMPARE(t[2].frameLength, int(EncodeFrame(batch).size()));
    // A READ_BOOT_INFO frame is 7 bytes: 01 10 01 21 10 10 04.
    QCOMPARE(t[0].frameLength, 7);
    // t[3] is the 20-byte range and t[5] the range past the image end.
    QCOMPARE(t[3].fields.value("crc"), QString("match"));
    QCOMPARE(t[5].fields.value("crc"), QString("out-of-range"));
    QVERIFY(t[0].timeMs <= t[1].timeMs && t[1].timeMs <= t[2].timeMs);
    QVERIFY(sim.stop());
}

// Bases as the host applies them: 04 sets the linear base, 02 the segment base and
// clears the linear one, 01 clears both, and the base carries into the next batch.
void tst_BoardSim::programBatchBases()
{
    OwnSim sim({"--ip", TestAddress(21), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(21));
    const Bytes a = Pattern(8, 3), b = Pattern(4, 4), c = Pattern(16, 5), d = Pattern(4, 6), e = Pattern(16, 7),
                f = Pattern(8, 8);
    const std::vector<Bytes> batches[] = {
        // a at 0x9D000100; b would be at 0x9D000200 if the segment base kept the linear one.
        {Record(0x04, 0, {0x1D, 0x00}), Record(0x00, 0x0100, a), Record(0x02, 0, {0x00, 0x10}), Record(0x00, 0x0100, b),
         Record(0x04, 0, {0x1D, 0x02})},
        // c at 0x9D02FFF0 with the base of the batch before; after 01, d has no base.
        {Record(0x00, 0xFFF0, c), Record(0x01, 0, {})},
        // e runs past the image end: its first 8 bytes are the image's last; f ends where e starts.
        {Record(0x00, 0x0000, d), Record(0x04, 0, {0x1D, 0x4F}), Record(0x00, 0xFFF8, e), Record(0x00, 0xFFF0, f)},
    };
    QByteArray asText;
    Bytes answer;
    for (const auto &records : batches) {
        QVERIFY(host.request(sim, Batch(records)));
        QVERIFY(host.answer(sim, answer));
        QCOMPARE(answer, Bytes{PROGRAM_FLASH});
        for (const Bytes &r : records)
            asText +=
                HexLine(r[3], static_cast<std::uint16_t>((r[1] << 8) | r[2]), Bytes(r.begin() + 4, r.end() - 1)) + "\n";
    }
    // Stopping makes the simulator write the dump that readDump reads below.
    QVERIFY(sim.stop());

    // Expected: a at 0x9D000100, then c at 0x9D02FFF0 under the base carried from the first batch,
    // filling that block to its end, then f at 0x9D4FFFF0 and e's first 8 bytes at 0x9D4FFFF8. b
    // is absent because its segment address has no linear base, and d because the 01 record
    // cleared both bases before it.
    std::map<std::uint32_t, std::uint8_t> expected;
    for (std::size_t i = 0; i < a.size(); ++i)
        expected[0x9D000100 + i] = a[i];
    for (std::size_t i = 0; i < c.size(); ++i)
        expected[0x9D02FFF0 + i] = c[i];
    for (std::size_t i = 0; i < f.size(); ++i)
        expected[0x9D4FFFF0 + i] = f[i];
    for (std::size_t i = 0; i < 8; ++i)
        expected[0x9D4FFFF8 + i] = e[i];

    HexImage dump;
    QString error;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QCOMPARE(dump.bytes, expected);
    // The same records read as a HEX file by the test's own reader agree.
    HexImage file;
    // The test's HEX reader applies the bases the same way, so the records read as a file give the
    // same map.
    QVERIFY2(ParseHexImage(asText, file, &error), qPrintable(error));
    QCOMPARE(file.bytes, expected);
}

// A firmware file made by objcopy, crossing a 64 KiB block, sent in batches of eleven
// records, every batch twice as a host retransmits it: the dump is the file's image,
// and objcopy reads the dump back to the same bytes.
void tst_BoardSim::programHexFile()
{
    const QString objcopy = QStandardPaths::findExecutable("objcopy");
    QVERIFY2(!objcopy.isEmpty(), "objcopy (binutils) is needed to make the firmware file");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Bytes firmware = Pattern(3000, 9);
    {
        QFile bin(dir.filePath("boardsim-firmware.bin"));
        QVERIFY(bin.open(QIODevice::WriteOnly));
        bin.write(reinterpret_cast<const char *>(firmware.data()), static_cast<qint64>(firmware.size()));
    }
    // --change-addresses 0x1D00F800 puts the 3000 (0xBB8) bytes at hex 0x1D00F800 to 0x1D0103B7.
    // The first 0x800 bytes fall in one 64 KiB block and the rest in the next.
    QCOMPARE(QProcess::execute(objcopy, {"-I", "binary", "-O", "ihex", "--change-addresses", "0x1D00F800",
                                         dir.filePath("boardsim-firmware.bin"), dir.filePath("boardsim-firmware.hex")}),
             0);
    HexImage file;
    QString error;
    QVERIFY2(ReadHexImage(dir.filePath("boardsim-firmware.hex"), file, &error), qPrintable(error));
    QCOMPARE(file.bytes.size(), firmware.size());
    // The reader reports the file's first hex address, 0x1D00F800, as 0x9D00F800.
    QCOMPARE(file.bytes.begin()->first, 0x9D00F800u);

    OwnSim sim({"--ip", TestAddress(22), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(22));
    Bytes answer;
    QVERIFY(host.request(sim, {ERASE_FLASH}));
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer, Bytes{ERASE_FLASH});

    // Batches of up to 11 that never carry a base change behind data records, so that
    // sending each one twice (a lost answer) writes the very same bytes again.
    std::vector<std::vector<Bytes>> batches;
    for (const Bytes &record : file.records) {
        const bool data = record[3] == 0x00;
        // A new batch starts when none is open, when the open one holds 11 records, or when a
        // non-data record would follow a batch that begins with a data record.
        if (batches.empty() || batches.back().size() == 11 || (!data && batches.back().front()[3] == 0x00))
            batches.emplace_back();
        batches.back().push_back(record);
    }
    for (const std::vector<Bytes> &batch : batches) {
        const Bytes frame = EncodeFrame(Batch(batch));
        // Both copies of a frame must be answered and written.
        for (int copy = 0; copy < 2; ++copy) {
            QVERIFY(host.send(sim, frame));
            QVERIFY(host.answer(sim, answer));
            QCOMPARE(answer, Bytes{PROGRAM_FLASH});
        }
    }
    // The CRC of the raw firmware must match what the board holds over the same 3000 bytes.
    const std::uint16_t crc = Crc(firmware);
    QVERIFY(host.request(sim, ReadCrcRequest(0x9D00F800, static_cast<std::uint32_t>(firmware.size()), crc)));
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer, (Bytes{READ_CRC, static_cast<unsigned char>(crc & 0xFF), static_cast<unsigned char>(crc >> 8)}));

    QVERIFY(sim.stop());

    int done = 0;
    for (const TranscriptEntry &e : sim.transcript()) {
        done += e.fields.value("write") == "done";
        // Writing the same bytes again to the same addresses counts no overwrites.
        QVERIFY(!e.fields.contains("overwrites"));
    }
    // Every copy of every batch reports a done write, so there are 2 per batch.
    QCOMPARE(done, int(2 * batches.size()));

    HexImage dump;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QCOMPARE(dump.bytes, file.bytes);
    // objcopy converts the dump back to raw binary, which must equal the firmware bytes.
    QCOMPARE(QProcess::execute(objcopy, {"-I", "ihex", "-O", "binary", sim.dumpPath(), dir.filePath("back.bin")}), 0);
    QFile back(dir.filePath("back.bin"));
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), QByteArray(reinterpret_cast<const char *>(firmware.data()), int(firmware.size())));
}

void tst_BoardSim::repeatedBatchIsWrittenAgain()
{
    // A batch whose data records come before a base record is not safe to repeat: the
    // second time its data lands behind the new base, over bytes written there before.
    OwnSim sim({"--ip", TestAddress(42), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(42));
    Bytes answer;
    QVERIFY(host.request(sim, {ERASE_FLASH}));
    QVERIFY(host.answer(sim, answer));
    const Bytes low(16, 0x0F);
    const Bytes high(16, 0xF0);
    // The base record goes in a batch of its own, so the batch below starts with base 0x1D00
    // already set.
    QVERIFY(host.request(sim, Batch({Record(0x04, 0, {0x1D, 0x00})})));
    QVERIFY(host.answer(sim, answer));
    // Its answer lost, the host sends the batch again; the board applies it again.
    const Bytes unsafe =
        EncodeFrame(Batch({Record(0x00, 0x0000, low), Record(0x04, 0, {0x1D, 0x01}), Record(0x00, 0x0000, high)}));
    for (int copy = 0; copy < 2; ++copy) {
        QVERIFY(host.send(sim, unsafe));
        QVERIFY(host.answer(sim, answer));
    }
    QVERIFY(sim.stop());

    const QList<TranscriptEntry> log = sim.transcript();
    // The four entries are the erase, the base batch and the two copies.
    QCOMPARE(log.size(), 4);
    QVERIFY(!log[2].fields.contains("overwrites"));
    // `low` lands on `high` at 0x9D010000, then `high` over the result.
    QCOMPARE(log[3].fields.value("overwrites"), QString("32"));
    HexImage dump;
    QVERIFY(sim.readDump(dump));
    QCOMPARE(dump.bytes.at(0x9D010000), std::uint8_t(0x00)); // 0xF0 & 0x0F
    // low stays where the first copy put it.
    QCOMPARE(dump.bytes.at(0x9D000000), std::uint8_t(0x0F));
}

// Each row sends `requests` PROGRAM_FLASH batches of 4 bytes, batch i at image offset
// 16 * i, and counts what comes back from the board and from the stranger.
void tst_BoardSim::faults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("answers");       // well-formed answers from the board
    QTest::addColumn<int>("corrupted");     // datagrams from the board that are not frames
    QTest::addColumn<int>("strangers");     // well-formed answers from the stranger
    QTest::addColumn<int>("written");       // batches found in the dump, the first ones
    QTest::addColumn<QVariantMap>("fates"); // answer= counts in the transcript
    QTest::addColumn<int>("minDelayMs");

    QTest::newRow("drop-requests 1") << QStringList{"--drop-requests", "1"} << 3 << 0 << 0 << 0 << 0
                                     << QVariantMap{{"dropped-request", 3}} << 0;
    // A dropped answer still leaves the batch written; a dropped request does not.
    QTest::newRow("drop-answers 1") << QStringList{"--drop-answers", "1"} << 3 << 0 << 0 << 0 << 3
                                    << QVariantMap{{"dropped-answer", 3}} << 0;
    // Each of the 3 answers arrives twice.
    QTest::newRow("duplicate-answers 1") << QStringList{"--duplicate-answers", "1"} << 3 << 6 << 0 << 0 << 3
                                         << QVariantMap{{"duplicated", 3}} << 0;
    QTest::newRow("corrupt-answers 1") << QStringList{"--corrupt-answers", "1"} << 3 << 0 << 3 << 0 << 3
                                       << QVariantMap{{"corrupted", 3}} << 0;
    // A silent board neither answers nor writes.
    QTest::newRow("silent") << QStringList{"--silent"} << 3 << 0 << 0 << 0 << 0 << QVariantMap{{"silent", 3}} << 0;
    // Of four requests, the first 2 are answered and written and the last 2 are neither.
    QTest::newRow("silent-after 2") << QStringList{"--silent-after", "2"} << 4 << 2 << 0 << 0 << 2
                                    << QVariantMap{{"sent", 2}, {"silent", 2}} << 0;
    // The stranger at TestAddress(24) sends a well-formed answer of its own beside each of the
    // board's answers.
    QTest::newRow("stranger") << QStringList{"--stranger", TestAddress(24)} << 3 << 3 << 0 << 3 << 3
                              << QVariantMap{{"sent", 3}} << 0;
    // The stranger answers even while the board stays silent and writes nothing.
    QTest::newRow("stranger, silent board") << QStringList{"--stranger", TestAddress(24), "--silent"} << 3 << 0 << 0
                                            << 3 << 0 << QVariantMap{{"silent", 3}} << 0;
    // Next to the 3 good answers, the row expects 6 datagrams from the board that are not frames.
    QTest::newRow("junk-datagrams 1") << QStringList{"--junk-datagrams", "1"} << 3 << 3 << 6 << 0 << 3
                                      << QVariantMap{{"sent", 3}} << 0;
    // The first answer must not arrive before 300 ms.
    QTest::newRow("delay-ms 300") << QStringList{"--delay-ms", "300"} << 2 << 2 << 0 << 0 << 2
                                  << QVariantMap{{"sent", 2}} << 300;
}

void tst_BoardSim::faults()
{
    QFETCH(QStringList, options);
    QFETCH(int, requests);
    QFETCH(int, answers);
    QFETCH(int, corrupted);
    QFETCH(int, strangers);
    QFETCH(int, written);
    QFETCH(QVariantMap, fates);
    QFETCH(int, minDelayMs);

    OwnSim sim(QStringList{"--ip", TestAddress(23)} + options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(23));
    QVERIFY(host.bound());

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < requests; ++i) {
        // Each batch carries its own base record, so batch i lands at 0x9D000000 + 16 * i whatever
        // came before it.
        const Bytes batch = Batch({Record(0x04, 0, {0x1D, 0x00}),
                                   Record(0x00, static_cast<std::uint16_t>(16 * i), Pattern(4, 100 + unsigned(i)))});
        QVERIFY(host.request(sim, batch));
    }
    // Waits until the simulator has logged every request before counting datagrams.
    QTRY_COMPARE_WITH_TIMEOUT(sim.transcript().size(), requests, 10000);

    int good = 0, bad = 0, fromStranger = 0;
    qint64 firstAnswerMs = -1;
    const int expected = answers + corrupted + strangers;
    QNetworkDatagram d;
    // Reads until the expected count arrives, or until no datagram comes for 5 s plus the
    // configured delay.
    while (good + bad + fromStranger < expected && host.next(d, 5000 + minDelayMs)) {
        Bytes payload;
        const QByteArray bytes = d.data();
        const bool frame = DecodeFrame(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()), payload);
        // The stranger also sends from the simulator's port, so only the address tells the two
        // apart.
        QCOMPARE(d.senderPort(), int(sim.port()));
        if (d.senderAddress() == QHostAddress(TestAddress(24))) {
            QVERIFY(frame);
            QCOMPARE(payload, Bytes{PROGRAM_FLASH});
            ++fromStranger;
            continue;
        }
        QCOMPARE(d.senderAddress(), QHostAddress(sim.address()));
        // Timing starts from the board's first datagram, not the stranger's.
        if (firstAnswerMs < 0)
            firstAnswerMs = clock.elapsed();
        if (frame) {
            QCOMPARE(payload, Bytes{PROGRAM_FLASH});
            ++good;
        } else {
            ++bad;
        }
    }
    // Anything beyond the expected count fails the row.
    QVERIFY2(host.quiet(200), "more datagrams than expected");
    QCOMPARE(good, answers);
    QCOMPARE(bad, corrupted);
    QCOMPARE(fromStranger, strangers);
    if (minDelayMs > 0)
        QVERIFY2(firstAnswerMs >= minDelayMs - 20, qPrintable(QString::number(firstAnswerMs)));

    QVERIFY(sim.stop());
    for (auto it = fates.cbegin(); it != fates.cend(); ++it)
        QCOMPARE(sim.count(it.key(), "PROGRAM_FLASH"), it.value().toInt());
    int stranger = 0;
    for (const TranscriptEntry &e : sim.transcript()) {
        // Every entry, dropped and silent ones included, reports the batch's 2 records.
        QCOMPARE(e.records, 2);
        stranger += e.fields.value("stranger") == "sent";
    }
    QCOMPARE(stranger, strangers);

    HexImage dump;
    QString error;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    // Each written batch adds 4 bytes, and the first `written` batches are the ones checked.
    QCOMPARE(int(dump.bytes.size()), 4 * written);
    for (int i = 0; i < written; ++i) {
        const Bytes data = Pattern(4, 100 + unsigned(i));
        for (int k = 0; k < 4; ++k)
            QCOMPARE(dump.bytes[0x9D000000u + 16 * i + k], data[k]);
    }
}

// --outage-after N, the library alone: after N requests every one is ignored, whatever
// its command, until a READ_BOOT_INFO; that one is answered and ends the outage for good.
// Commands: i READ_BOOT_INFO, e ERASE_FLASH, p a PROGRAM_FLASH batch; fates: s sent, - silent.
void tst_BoardSim::outage_data()
{
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QString>("fates");
    QTest::addColumn<int>("written"); // batches applied

    // After 3 requests (i e p), the next p p e are ignored, and the i answers and ends the outage.
    // The e after it erases the first batch, so only the last two p stay written, giving 2.
    QTest::newRow("mid-programming, back at the next boot info") << 3 << "i e p p p e i e p p"
                                                                 << "s s s - - - s s s s" << 2;
    // After one request, the e is ignored until the next i, and the three p after that are all
    // written.
    QTest::newRow("once only") << 1 << "i e i e p p p"
                               << "s - s s s s s" << 3;
    // The third request is the READ_BOOT_INFO itself, so it is answered and the outage never
    // shows.
    QTest::newRow("the boot info that would start it") << 2 << "i e i p"
                                                       << "s s s s" << 1;
    // With 0, the very first request is already ignored.
    QTest::newRow("after zero requests") << 0 << "p i p"
                                         << "- s s" << 1;
}

void tst_BoardSim::outage()
{
    QFETCH(int, after);
    QFETCH(QString, commands);
    QFETCH(QString, fates);
    QFETCH(int, written);

    BoardConfig config;
    config.eraseMs = 0;
    config.outageAfter = after;
    BoardSimulator board(config);
    const QStringList steps = commands.split(' ');
    QStringList got;
    int batch = 0;
    for (const QString &step : steps) {
        Bytes payload;
        if (step == "i")
            payload = {READ_BOOT_INFO};
        else if (step == "e")
            payload = {ERASE_FLASH};
        else
            payload = Batch({Record(0x04, 0, {0x1D, 0x00}),
                             Record(0x00, static_cast<std::uint16_t>(4 * batch), Pattern(4, 200 + unsigned(batch)))});
        // The count goes up after the payload is built, so p number k writes 4 bytes at offset 4 *
        // k, right next to the one before.
        batch += step == "p" ? 1 : 0;
        const Bytes frame = EncodeFrame(payload);
        const Outcome out = board.HandleDatagram(frame.data(), frame.size());
        QVERIFY(out.fate == AnswerFate::Sent || out.fate == AnswerFate::Silent);
        // An answer exists exactly when the fate is Sent.
        QCOMPARE(out.answer.empty(), out.fate == AnswerFate::Silent);
        got << (out.fate == AnswerFate::Sent ? "s" : "-");
    }
    QCOMPARE(got.join(' '), fates);
    // Each batch still on the board adds 4 bytes.
    QCOMPARE(board.Image().WrittenCount(), std::size_t(4 * written));
}

void tst_BoardSim::malformed_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // A well-formed READ_BOOT_INFO is 01 10 01 21 10 10 04, ERASE_FLASH 01 02 42 20 04.
    QTest::newRow("bad CRC") << QByteArray::fromHex("01100122101004");
    // An SOH (01) appears inside the body of the ERASE_FLASH frame.
    QTest::newRow("unescaped SOH in body") << QByteArray::fromHex("0102014220"
                                                                  "04");
    // The DLE before the EOT escapes it, so the frame has no end.
    QTest::newRow("DLE before EOT") << QByteArray::fromHex("010242201004");
    QTest::newRow("no EOT") << QByteArray::fromHex("01024220");
    QTest::newRow("no SOH") << QByteArray::fromHex("02422004");
    // Only two bytes sit between SOH and EOT, a CRC with no payload before it.
    QTest::newRow("CRC only") << QByteArray::fromHex("01000004");
    // Two well-formed ERASE_FLASH frames back to back make one malformed datagram.
    QTest::newRow("two frames in one datagram") << QByteArray::fromHex("0102422004"
                                                                       "0102422004");
}

void tst_BoardSim::malformed()
{
    QFETCH(QByteArray, datagram);
    OwnSim sim({"--ip", TestAddress(25), "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(25));
    // The raw bytes go out unframed, and the READ_BOOT_INFO after them shows the board still
    // answers.
    QVERIFY(host.send(sim, Bytes(datagram.begin(), datagram.end())));
    QVERIFY(host.request(sim, {READ_BOOT_INFO}));
    Bytes answer;
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer[0], READ_BOOT_INFO);

    QTRY_COMPARE_WITH_TIMEOUT(sim.transcript().size(), 2, 10000);
    const QList<TranscriptEntry> t = sim.transcript();
    QCOMPARE(t[0].answer, QString("malformed"));
    // No command could be read, so the entry shows "-" while keeping the whole datagram's length.
    QCOMPARE(t[0].command, QString("-"));
    QCOMPARE(t[0].frameLength, datagram.size());
    QCOMPARE(t[1].answer, QString("sent"));
    QVERIFY(sim.stop());
}

// Frames that decode but whose content the board refuses: no answer, nothing written.
void tst_BoardSim::rejected_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("why");
    auto bytes = [](const std::vector<Bytes> &parts) {
        QByteArray out;
        for (const Bytes &p : parts)
            out.append(reinterpret_cast<const char *>(p.data()), int(p.size()));
        return out;
    };
    const Bytes lin = Record(0x04, 0, {0x1D, 0x00});
    const Bytes data = Record(0x00, 0x0000, {1, 2, 3, 4});
    Bytes badSum = data;
    // Flips the lowest bit of the record's checksum.
    badSum.back() ^= 0x01;
    QTest::newRow("wrong record checksum") << bytes({{PROGRAM_FLASH}, lin, badSum}) << "checksum";
    // A trailing zero byte follows a complete record.
    QTest::newRow("byte after the last record") << bytes({{PROGRAM_FLASH}, lin, data, {0x00}}) << "cut-short";
    // The last 3 bytes are cut off: the checksum and two data bytes.
    QTest::newRow("record cut short") << bytes({{PROGRAM_FLASH}, lin, Bytes(data.begin(), data.end() - 3)})
                                      << "cut-short";
    QTest::newRow("no records") << bytes({{PROGRAM_FLASH}}) << "empty";
    // A type 04 record with no data bytes.
    QTest::newRow("linear address record without address")
        << bytes({{PROGRAM_FLASH}, Record(0x04, 0, {}), data}) << "no-address";
    // Five bytes, where READ_CRC needs the 11 that ReadCrcRequest builds.
    QTest::newRow("READ_CRC without its range") << bytes({{READ_CRC, 0x00, 0x00, 0x00, 0x9D}}) << "short-request";
}

void tst_BoardSim::rejected()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, why);
    OwnSim sim({"--ip", TestAddress(26)});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(26));
    QVERIFY(host.request(sim, Bytes(payload.begin(), payload.end())));
    QVERIFY(host.request(sim, {READ_BOOT_INFO}));
    Bytes answer;
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer[0], READ_BOOT_INFO);
    QVERIFY(sim.stop());

    const QList<TranscriptEntry> t = sim.transcript();
    QCOMPARE(t.size(), 2);
    QCOMPARE(t[0].answer, QString("rejected"));
    QCOMPARE(t[0].fields.value("why"), why);
    // Nothing of a rejected batch counts as applied, and the dump below stays empty.
    QCOMPARE(t[0].records, 0);
    HexImage dump;
    QVERIFY(sim.readDump(dump));
    QVERIFY(dump.bytes.empty());
}

// Faults that only READ_CRC verification can see.
void tst_BoardSim::crcFaults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("crcInAnswer");
    // The write is answered but lost, so the board's CRC is that of erased flash and the
    // transcript says mismatch.
    QTest::newRow("lose-writes 1") << QStringList{"--lose-writes", "1"} << false << true;
    // The write happens, but READ_CRC answers with the command byte alone.
    QTest::newRow("no-crc") << QStringList{"--no-crc"} << true << false;
}

void tst_BoardSim::crcFaults()
{
    QFETCH(QStringList, options);
    QFETCH(bool, written);
    QFETCH(bool, crcInAnswer);
    OwnSim sim(QStringList{"--ip", TestAddress(27)} + options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(27));
    const Bytes data = Pattern(16, 11);
    Bytes answer;
    QVERIFY(host.request(sim, Batch({Record(0x04, 0, {0x1D, 0x00}), Record(0x00, 0x0040, data)})));
    QVERIFY(host.answer(sim, answer));
    QCOMPARE(answer, Bytes{PROGRAM_FLASH});

    const std::uint16_t crc = Crc(data);
    QVERIFY(host.request(sim, ReadCrcRequest(0x9D000040, 16, crc)));
    QVERIFY(host.answer(sim, answer));
    if (crcInAnswer) {
        // The board's own CRC: over erased flash, since the write was lost.
        const std::uint16_t own = written ? crc : Crc(Bytes(16, 0xFF));
        QCOMPARE(answer,
                 (Bytes{READ_CRC, static_cast<unsigned char>(own & 0xFF), static_cast<unsigned char>(own >> 8)}));
    } else {
        QCOMPARE(answer, Bytes{READ_CRC});
    }
    QVERIFY(sim.stop());

    const QList<TranscriptEntry> t = sim.transcript();
    QCOMPARE(t.size(), 2);
    QCOMPARE(t[0].answer, QString("sent"));
    QCOMPARE(t[0].fields.value("write"), QString(written ? "done" : "lost"));
    QCOMPARE(t[1].fields.value("crc"), QString(written ? "match" : "mismatch"));
    HexImage dump;
    QVERIFY(sim.readDump(dump));
    QCOMPARE(dump.bytes.size(), written ? data.size() : std::size_t(0));
}

// The same seed gives the same faults for the same requests; another seed others.
void tst_BoardSim::seedReproducible()
{
    // The lambda returns bool, while QVERIFY and QTRY_COMPARE return with no value on failure.
    // Failures are therefore returned as false, and the waits are written out by hand.
    auto run = [](const QString &seed, QStringList &fates, int &datagrams) {
        // Each answer is dropped or duplicated with probability 0.4, drawn from the seed.
        OwnSim sim({"--ip", TestAddress(28), "--seed", seed, "--drop-answers", "0.4", "--duplicate-answers", "0.4"});
        if (!sim.start())
            return false;
        Host host(TestAddress(28));
        for (int i = 0; i < 40; ++i) {
            if (!host.request(sim, {READ_BOOT_INFO}))
                return false;
        }
        QDeadlineTimer deadline(10000);
        while (sim.transcript().size() < 40 && !deadline.hasExpired())
            QTest::qWait(20);
        fates = Answers(sim.transcript());
        // A sent answer is one datagram, a duplicated one two, and a dropped one none.
        const int expected = fates.count("sent") + 2 * fates.count("duplicated");
        QNetworkDatagram d;
        datagrams = 0;
        while (datagrams < expected && host.next(d, 5000))
            ++datagrams;
        // One late extra datagram is counted, so the totals compared below fail.
        if (!host.quiet(200))
            ++datagrams;
        return sim.stop();
    };

    QStringList first, second, other;
    int n1 = 0, n2 = 0, n3 = 0;
    QVERIFY(run("7", first, n1));
    QVERIFY(run("7", second, n2));
    QVERIFY(run("8", other, n3));
    QCOMPARE(first.size(), 40);
    QCOMPARE(second, first);
    QVERIFY(other != first);
    // All three fates must occur in the 40 requests, or the comparisons would say little.
    QVERIFY(first.count("sent") > 0 && first.count("dropped-answer") > 0 && first.count("duplicated") > 0);
    // With these options, every answer is either sent, dropped or duplicated.
    QCOMPARE(first.count("sent") + first.count("dropped-answer") + first.count("duplicated"), 40);
    QCOMPARE(n1, first.count("sent") + 2 * first.count("duplicated"));
    QCOMPARE(n2, n1);
    QCOMPARE(n3, other.count("sent") + 2 * other.count("duplicated"));
}

void tst_BoardSim::exitPaths_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGINT") << "SIGINT";
    QTest::newRow("idle-exit") << "idle";
}

// Every way out writes the dump and exits 0.
void tst_BoardSim::exitPaths()
{
    QFETCH(QString, how);
    QStringList args = {"--ip", TestAddress(29)};
    if (how == "idle")
        args << "--idle-exit"
             << "0.5";
    OwnSim sim(args);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    Host host(TestAddress(29));
    const Bytes data = Pattern(8, 12);
    Bytes answer;
    // Base 0x1D01 and offset 2 put the 8 bytes at 0x9D010002.
    QVERIFY(host.request(sim, Batch({Record(0x04, 0, {0x1D, 0x01}), Record(0x00, 0x0002, data)})));
    QVERIFY(host.answer(sim, answer));
    if (how == "SIGTERM")
        QVERIFY(sim.stop(SIGTERM));
    else if (how == "SIGINT")
        QVERIFY(sim.stop(SIGINT));
    else
        QVERIFY(sim.waitForExit(10000));
    QVERIFY(!sim.isRunning());
    // Each way out, signal or idle, ends with exit code 0.
    QCOMPARE(sim.exitCode(), 0);

    HexImage dump;
    QString error;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QCOMPARE(dump.bytes.size(), data.size());
    QCOMPARE(dump.bytes.begin()->first, 0x9D010002u);
    QCOMPARE(dump.bytes.rbegin()->second, data.back());
}

void tst_BoardSim::dumpFailure()
{
    QTemporaryDir dir;
    // The dump's directory does not exist, so writing the dump at exit fails.
    OwnSim sim({"--ip", TestAddress(41), "--dump", dir.filePath("no-such-dir/dump.hex")});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // stop() returns false here, and the exit code is 3.
    QVERIFY(!sim.stop());
    QCOMPARE(sim.exitCode(), 3);
    QVERIFY(sim.standardError().contains("cannot write the dump"));
}

void tst_BoardSim::bindFailure()
{
    // The first simulator holds TestAddress(40):6234, so the second cannot bind it.
    OwnSim first({"--ip", TestAddress(40)});
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    OwnSim second({"--ip", TestAddress(40)});
    QVERIFY(!second.start());
    QVERIFY(!second.isRunning());
    // Exit code 2 marks the bind failure, apart from 1 for bad options and 3 for a failed dump.
    QCOMPARE(second.exitCode(), 2);
    QVERIFY2(second.standardError().contains(QString("cannot listen on %1:6234").arg(TestAddress(40)).toLatin1()),
             second.standardError().constData());
    QVERIFY(first.stop());
}

void tst_BoardSim::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("port too big") << QStringList{"--port", "70000"} << "--port 70000";
    // Numbers as strictly as ostrelin-cli reads them.
    QTest::newRow("port with a sign") << QStringList{"--port", "+6234"} << "--port +6234";
    // The value is quoted as given, so the message holds two spaces.
    QTest::newRow("delay after a space") << QStringList{"--delay-ms", " 5"} << "--delay-ms  5";
    QTest::newRow("version with a sign") << QStringList{"--version", "+1.0"} << "--version +1.0";
    QTest::newRow("probability with a sign") << QStringList{"--drop-answers", "+0.5"} << "--drop-answers +0.5";
    QTest::newRow("idle time with an exponent") << QStringList{"--idle-exit", "1e1"} << "--idle-exit 1e1";
    QTest::newRow("probability above 1") << QStringList{"--drop-answers", "1.5"} << "--drop-answers 1.5";
    QTest::newRow("probability not a number") << QStringList{"--corrupt-answers", "x"} << "--corrupt-answers x";
    QTest::newRow("version without minor") << QStringList{"--version", "1"} << "--version 1";
    QTest::newRow("version part too big") << QStringList{"--version", "256.0"} << "--version 256.0";
    QTest::newRow("not an address") << QStringList{"--ip", "300.1.1.1"} << "--ip 300.1.1.1";
    QTest::newRow("negative erase time") << QStringList{"--erase-ms", "-5"} << "--erase-ms -5";
    QTest::newRow("negative seed") << QStringList{"--seed", "-1"} << "--seed -1";
    QTest::newRow("outage after a sign") << QStringList{"--outage-after", "+3"} << "--outage-after +3";
    QTest::newRow("zero idle time") << QStringList{"--idle-exit", "0"} << "--idle-exit 0";
    QTest::newRow("stranger on the board's address")
        << QStringList{"--ip", TestAddress(41), "--stranger", TestAddress(41)} << "--stranger " + TestAddress(41);
    QTest::newRow("image that is missing")
        << QStringList{"--image", "/nonexistent/fw.hex"} << "--image /nonexistent/fw.hex";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    // --log appears with no value after it.
    QTest::newRow("missing value") << QStringList{"--log"} << "log";
    QTest::newRow("positional argument") << QStringList{"extra"} << "extra";
    // The last-octet range 12-10 ends before it starts.
    QTest::newRow("range that ends before it starts")
        << QStringList{"--ip", TestAddress(12, LINE_SUBNET) + "-10"} << "--ip " + TestAddress(12, LINE_SUBNET) + "-10";
    // 256 lies past the largest octet, 255.
    QTest::newRow("range past the last octet") << QStringList{"--ip", TestAddress(250, LINE_SUBNET) + "-256"}
                                               << "--ip " + TestAddress(250, LINE_SUBNET) + "-256";
    // The line holds .10 to .12, so .13 is none of its boards.
    QTest::newRow("fault board outside the line")
        << QStringList{"--ip", TestAddress(10, LINE_SUBNET) + "-12", "--fault-board", TestAddress(13, LINE_SUBNET)}
        << "--fault-board " + TestAddress(13, LINE_SUBNET);
    QTest::newRow("fault board that is no address")
        << QStringList{"--ip", TestAddress(10, LINE_SUBNET) + "-12", "--fault-board", "board-2"}
        << "--fault-board board-2";
    // The stranger may not take the address of one of the line's boards.
    QTest::newRow("stranger inside the line")
        << QStringList{"--ip", TestAddress(10, LINE_SUBNET) + "-12", "--stranger", TestAddress(11, LINE_SUBNET)}
        << "--stranger " + TestAddress(11, LINE_SUBNET);
}

void tst_BoardSim::badOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    p.start(OwnSim::Path(), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // Every row must exit 1, print nothing on stdout, and quote the offending option and value on
    // stderr.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

void tst_BoardSim::help()
{
    QProcess p;
    p.start(OwnSim::Path(), {"--help"});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Each option must be followed by a space, so --silent is not found merely as the start of
    // --silent-after.
    for (const char *option : {"--ip",
                               "--port",
                               "--version",
                               "--erase-ms",
                               "--delay-ms",
                               "--drop-requests",
                               "--drop-answers",
                               "--duplicate-answers",
                               "--corrupt-answers",
                               "--lose-writes",
                               "--no-crc",
                               "--silent",
                               "--silent-after",
                               "--outage-after",
                               "--stranger",
                               "--seed",
                               "--log",
                               "--dump",
                               "--idle-exit",
                               "--fault-board"})
        QVERIFY2(out.contains(QString(option) + " "), option);
}

// The simulator's own decoder, encoder and CRC against the engine's FrameCodec: the
// same verdict and payload for whole, cut and damaged frames, the same bytes for every
// payload, the same CRC for any bytes. Payloads are rich in the bytes that need escaping.
void tst_BoardSim::codecAgreesWithEngine()
{
    // A fixed seed gives the same 3000 payloads and the same damage on every run.
    std::mt19937 rng(6234);
    const unsigned char special[] = {SOH, EOT, DLE, 0x00, 0xFF};
    // One byte in three comes from the framing bytes SOH, EOT and DLE or from 0x00 and 0xFF.
    auto randomByte = [&] {
        return rng() % 3 == 0 ? special[rng() % sizeof special] : static_cast<unsigned char>(rng());
    };
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        // Payloads run from 0 to 299 bytes, the empty one included.
        Bytes payload(rng() % 300);
        for (auto &b : payload)
            b = randomByte();
        // The simulator's table CRC must equal the project's CRC on the same bytes.
        QCOMPARE(TableCrc(payload.data(), payload.size()), Crc(payload));
        for (const FrameCrc which : {FrameCrc::Correct, FrameCrc::Wrong}) {
            Bytes mine;
            // Both encoders must give identical bytes, with a correct CRC and with a deliberately
            // wrong one.
            EncodeFrameInto(payload.data(), payload.size(), which, mine);
            QCOMPARE(mine, EncodeFrame(payload, which));
        }

        const Bytes frame = EncodeFrame(payload);
        std::vector<Bytes> variants = {frame, EncodeFrame(payload, FrameCrc::Wrong)};
        Bytes damaged = frame;
        // One byte is replaced at random. The new byte may equal the old one, so this variant is
        // not always damaged.
        damaged[rng() % damaged.size()] = randomByte();
        variants.push_back(damaged);
        // A prefix of random length, from empty up to one byte short of the whole frame.
        variants.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(rng() % frame.size()));
        Bytes longer = frame;
        // One byte is inserted somewhere between the leading SOH and the final byte.
        longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(1 + rng() % (frame.size() - 1)), randomByte());
        variants.push_back(longer);
        Bytes escapedEnd = frame;
        // A DLE just before the final EOT escapes it.
        escapedEnd.insert(escapedEnd.end() - 1, DLE);
        variants.push_back(escapedEnd);

        for (const Bytes &v : variants) {
            Bytes engine;
            const bool engineOk = DecodeFrame(v.data(), v.size(), engine);
            // A buffer as long as the frame receives the decoded payload, and n gets its length.
            Bytes mine(v.size());
            std::size_t n = 0;
            const bool mineOk = DecodeFrameInto(v.data(), v.size(), mine.data(), n);
            QCOMPARE(mineOk, engineOk);
            if (engineOk) {
                QCOMPARE(Bytes(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(n)), engine);
                ++accepted;
            } else {
                // A refused frame leaves n at 0 in the simulator's decoder.
                QCOMPARE(n, std::size_t(0));
                ++refused;
            }
        }
    }
    // Both verdicts were put to the test, many times over.
    QVERIFY2(accepted > 3000 && refused > 6000, qPrintable(QString("%1 %2").arg(accepted).arg(refused)));
}

namespace {

// Stops the programs still running when a test leaves early.
struct Programs
{
    // Owns the started processes. The destructor kills each one still running and waits up to 5 s
    // for it.
    std::vector<std::unique_ptr<QProcess>> list;
    ~Programs()
    {
        for (auto &p : list) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
};

} // namespace

// Three boards in one simulator, each upgraded at the same time by its own ostrelin-cli
// with its own file; the faults go to the middle board only. Each board ends up holding
// its own file (the faulty one nothing, and its upgrade fails verification), and each
// transcript holds its own board's lines only.
void tst_BoardSim::lineOfBoards()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    QList<HexImage> images;
    for (int i = 0; i < 3; ++i) {
        QString hex;
        QString error;
        // The files hold 6000, 7500 and 9000 bytes at hex 0x1D000000, 0x1D000800 and 0x1D001000,
        // one for each board.
        QVERIFY2(MakeFirmware(dir.path(), QString("line-%1.hex").arg(i), FirmwareBytes(6000 + 1500 * i, 40 + i),
                              0x1D000000 + 0x800 * i, HexProducer::Objcopy, &hex, &error),
                 qPrintable(error));
        HexImage image;
        QVERIFY2(ReadHexImage(hex, image, &error), qPrintable(error));
        files << hex;
        images << image;
    }

    // --ip with a last-octet range gives boards at .10, .11 and .12 of LINE_SUBNET, and
    // --fault-board limits --lose-writes to .11.
    OwnSim sim({"--ip", TestAddress(10, LINE_SUBNET) + "-12", "--erase-ms", "0", "--fault-board",
                TestAddress(11, LINE_SUBNET), "--lose-writes", "1"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QCOMPARE(sim.boards(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(sim.address(i), TestAddress(10 + i, LINE_SUBNET));
        QCOMPARE(sim.port(i), quint16(6234));
    }

    Programs clis;
    for (int i = 0; i < 3; ++i) {
        clis.list.push_back(std::make_unique<QProcess>());
        // All three upgrades run at once, each against one board's address.
        clis.list.back()->start(CliProgram(), {"--ip", sim.address(i), "--connect-timeout", "10", "--quiet", files[i]});
    }
    QList<int> exits;
    for (auto &cli : clis.list) {
        QVERIFY(cli->waitForFinished(60000));
        QCOMPARE(cli->exitStatus(), QProcess::NormalExit);
        exits << cli->exitCode();
    }
    // The middle board lost every write: its CRC is the erased flash's.
    QCOMPARE(exits, (QList<int>{0, 5, 0}));
    QVERIFY(sim.stop());

    for (int i = 0; i < 3; ++i) {
        // transcript(i) and readDump(i, ...) give each board its own log and dump.
        const QList<TranscriptEntry> t = sim.transcript(i);
        int records = 0;
        for (const TranscriptEntry &e : t) {
            // Every entry is tagged with its board's address.
            QCOMPARE(e.fields.value("board"), sim.address(i));
            if (e.command == "PROGRAM_FLASH") {
                records += e.records;
                QCOMPARE(e.fields.value("write"), QString(i == 1 ? "lost" : "done"));
            }
        }
        // Its own file's records, each once: nothing was lost, nothing came from another board.
        QCOMPARE(records, int(images[i].records.size()));
        // Each upgrade begins with boot info and ends with the CRC check.
        QCOMPARE(t.first().command, QString("READ_BOOT_INFO"));
        QCOMPARE(t.last().command, QString("READ_CRC"));
        QCOMPARE(t.last().fields.value("crc"), QString(i == 1 ? "mismatch" : "match"));

        HexImage dump;
        QString error;
        QVERIFY2(sim.readDump(i, dump, &error), qPrintable(error));
        if (i == 1)
            QVERIFY(dump.bytes.empty());
        else
            QCOMPARE(dump.bytes, images[i].bytes);
    }
}

// Two boards of a line with the same faults and seed, asked in turn: each draws from a
// plan of its own, so both see the same fates, request for request; the third board,
// not named by --fault-board, answers everything once.
void tst_BoardSim::lineFaultPlansApart()
{
    // The boards are .20 to .22, and --fault-board with the range .20-.21 gives the faults to the
    // first two only.
    OwnSim sim({"--ip", TestAddress(20, LINE_SUBNET) + "-22", "--seed", "5", "--drop-answers", "0.4",
                "--duplicate-answers", "0.4", "--fault-board", TestAddress(20, LINE_SUBNET) + "-21"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QCOMPARE(sim.boards(), 3);
    // The host's address, .30, lies outside the line.
    Host host(TestAddress(30, LINE_SUBNET));
    QVERIFY(host.bound());
    const int requests = 30;
    for (int k = 0; k < requests; ++k) {
        // Requests alternate between the boards. With one shared plan, the two faulty boards would
        // take alternate draws and their fates would differ.
        for (int board = 0; board < 3; ++board)
            QVERIFY(host.send(sim, EncodeFrame({READ_BOOT_INFO}), board));
    }
    for (int board = 0; board < 3; ++board)
        QTRY_COMPARE_WITH_TIMEOUT(sim.transcript(board).size(), requests, 10000);

    QMap<QString, int> expected; // datagrams from each board
    QStringList fates[3];
    for (int board = 0; board < 3; ++board) {
        fates[board] = Answers(sim.transcript(board));
        expected[sim.address(board)] = fates[board].count("sent") + 2 * fates[board].count("duplicated");
    }
    QVERIFY(fates[0].count("dropped-answer") > 0 && fates[0].count("duplicated") > 0);
    QCOMPARE(fates[1], fates[0]);
    // The fault-free board sends every answer exactly once.
    QCOMPARE(fates[2], QStringList(QVector<QString>(requests, "sent").toList()));

    QMap<QString, int> received;
    int total = 0;
    // The loop below stops once the total expected from all three boards has arrived.
    const int all = expected.value(sim.address(0)) + expected.value(sim.address(1)) + expected.value(sim.address(2));
    QNetworkDatagram d;
    while (total < all && host.next(d, 5000)) {
        Bytes payload;
        const QByteArray bytes = d.data();
        QVERIFY(DecodeFrame(reinterpret_cast<const unsigned char *>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()), payload));
        QCOMPARE(payload[0], READ_BOOT_INFO);
        // Datagrams are counted per sender address, to match each board's expected count.
        ++received[d.senderAddress().toString()];
        ++total;
    }
    QVERIFY2(host.quiet(200), "more datagrams than expected");
    QCOMPARE(received, expected);
    QVERIFY(sim.stop());
}

// A line whose middle address is taken binds none of its boards' lines to stdout: the
// simulator names the address and exits 2 before it says it listens.
void tst_BoardSim::lineBindFailure()
{
    OwnSim taken({"--ip", TestAddress(41, LINE_SUBNET)});
    QVERIFY2(taken.start(), qPrintable(taken.errorString()));
    QProcess line;
    // --idle-exit 5 bounds the run should the line start listening after all.
    line.start(OwnSim::Path(), {"--ip", TestAddress(40, LINE_SUBNET) + "-42", "--idle-exit", "5"});
    QVERIFY(line.waitForFinished(10000));
    QCOMPARE(line.exitStatus(), QProcess::NormalExit);
    QCOMPARE(line.exitCode(), 2);
    QVERIFY(line.readAllStandardOutput().isEmpty());
    const QByteArray err = line.readAllStandardError();
    QVERIFY2(err.contains(QString("cannot listen on %1:6234").arg(TestAddress(41, LINE_SUBNET)).toLatin1()),
             err.constData());
    QVERIFY(taken.stop());
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, giving sockets, QProcess and the QTRY waits an
// event loop without a GUI.
QTEST_GUILESS_MAIN(tst_BoardSim)
#include "tst_boardsim.moc"
