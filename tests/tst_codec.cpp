/*
 * Exercises a CRC-16 and a SOH/DLE/EOT frame codec with Qt Test, covering the CRC routines and
 * their table, the buffer and vector encoders with their length and fit checks, the streaming
 * decoder inside CBootLoader, and the strict whole-frame decoder. The anonymous-namespace helpers
 * convert between QByteArray and the codec's byte vectors. They also build a reference frame
 * independently of the encoder, and outputs are compared against it. The streaming decoder's
 * escape state lives in the global Escape, so init clears it before each case, while chunked tests
 * rely on it carrying over between feed calls.
 */
#include "BootLoader.h"
#include "Crc.h"
#include "FrameCodec.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
// Each int keeps only its low 8 bits through the char cast. Rows can therefore write 0xFF or a CRC
// half such as crc >> 8 without narrowing errors.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Runs the vector form of EncodeFrame, so tests can check it against the hand-written layout and
// against the buffer form.
QByteArray frameOf(const QByteArray &payload)
{
    const std::vector<unsigned char> in(payload.begin(), payload.end());
    const std::vector<unsigned char> frame = EncodeFrame(in);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
}

// The chunk length is passed as USHORT; every chunk fed here is a few hundred bytes at most.
void feed(CBootLoader &engine, const QByteArray &chunk)
{
    engine.BuildRxFrame(reinterpret_cast<const unsigned char *>(chunk.constData()), static_cast<USHORT>(chunk.size()));
}

// Received body of a payload: the payload followed by its CRC, low byte first.
QByteArray rxBody(const QByteArray &payload)
{
    // For payload 02 the CRC is 0x2042, giving 02 42 20. That is what the streaming decoder leaves
    // in RxData, since it keeps the CRC bytes.
    const std::uint16_t crc = CalculateCrc(payload.constData(), std::uint32_t(payload.size()));
    return payload + bytes({crc & 0xFF, crc >> 8});
}

// Reads back whatever the streaming decoder has accumulated, whether or not the frame validated.
QByteArray rxData(const CBootLoader &engine)
{
    return QByteArray(engine.RxData, engine.RxDataLen);
}

// The frame layout written out byte by byte, apart from the codec's code: SOH, the
// payload and its CRC (low byte first) with a DLE before every control byte, EOT.
QByteArray referenceFrame(const QByteArray &payload, std::uint16_t crc)
{
    // For payload 01 with CRC 0x1021 this gives 01 10 01 21 10 10 04: the payload SOH and the CRC
    // high byte 0x10 each get a DLE.
    QByteArray out(1, '\x01');
    for (char c : payload + bytes({crc & 0xFF, crc >> 8})) {
        if (c == '\x01' || c == '\x04' || c == '\x10')
            out.append('\x10');
        out.append(c);
    }
    return out + '\x04';
}

std::uint16_t crcOf(const QByteArray &payload)
{
    return CalculateCrc(payload.constData(), std::uint32_t(payload.size()));
}

// Counts 0, 1 or 2; for CRC 0x1021 only the high byte 0x10 needs escaping, giving 1.
int escapedCrcBytes(const QByteArray &payload)
{
    const std::uint16_t crc = crcOf(payload);
    return int(NeedsEscape(crc & 0xFF)) + int(NeedsEscape(crc >> 8));
}
} // namespace

// Qt Test runs these slots in declaration order; each *_data slot fills the rows consumed by the
// test of the same name through QFETCH.
class tst_Codec : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void crc_data();
    void crc();
    void tableEntries();
    void tableCrcMatchesNibbleCrc_data();
    void tableCrcMatchesNibbleCrc();
    void crcAfterZeros_data();
    void crcAfterZeros();

    void commandFrames_data();
    void commandFrames();
    void encoderRefusesOversizedPayload_data();
    void encoderRefusesOversizedPayload();
    void encoderMatchesReference();
    void wrongCrcFrame();
    void frameFitsNearTheLimit_data();
    void frameFitsNearTheLimit();

    void decoder_data();
    void decoder();
    void decoderDropsOverlongFrame();
    void decoderIgnoresBytesAfterValidFrame();
    void roundTripInRandomChunks();

    void strictDecode_data();
    void strictDecode();
};

void tst_Codec::init()
{
    // The escape flag is process-wide by design; every case starts from a clean decoder.
    Escape = false;
}

void tst_Codec::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // 0x31C3 is the well-known CRC-16/XMODEM check value. The empty row shows a zero start value,
    // and a single 0x01 yields the polynomial 0x1021 itself.
    QTest::newRow("check string") << QByteArray("123456789") << 0x31C3;
    QTest::newRow("single SOH byte") << bytes({0x01}) << 0x1021;
    QTest::newRow("ERASE_FLASH payload") << bytes({0x02}) << 0x2042;
    QTest::newRow("JMP_TO_APP payload") << bytes({0x05}) << 0x50A5;
    QTest::newRow("empty") << QByteArray() << 0x0000;
    QTest::newRow("high bytes") << bytes({0xFF, 0xFF}) << 0x1D0F;
}

void tst_Codec::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    // Both implementations must give the same value on every row.
    QCOMPARE(int(CalculateCrc(data.constData(), std::uint32_t(data.size()))), crc);
    QCOMPARE(int(TableCrc(data.constData(), std::size_t(data.size()))), crc);
}

void tst_Codec::tableCrcMatchesNibbleCrc_data()
{
    QTest::addColumn<QVector<int>>("lengths");
    QVector<int> shortOnes;
    for (int n = 0; n <= 40; ++n)
        shortOnes << n;
    QTest::newRow("every length up to 40") << shortOnes;
    // Lengths just below, at and above powers of two exercise how TableCrc handles a tail left
    // after any whole steps it takes.
    QTest::newRow("around whole steps") << QVector<int>{63, 64, 65, 255, 256, 257, 1023, 1024, 1025};
    QTest::newRow("large, odd and even") << QVector<int>{65535, 65536, 65537, 1048576 + 3};
}

void tst_Codec::tableCrcMatchesNibbleCrc()
{
    QFETCH(QVector<int>, lengths);
    // Fixed seed: a mismatch is reproducible; the start offsets make unaligned pointers.
    QRandomGenerator random(0x6234);
    constexpr int MAX_OFFSET = 9;
    // Sized for the longest length plus the largest offset, so every slice of len bytes starting
    // at offsets 0 to 8 stays inside the buffer.
    QByteArray buffer(*std::max_element(lengths.begin(), lengths.end()) + MAX_OFFSET, Qt::Uninitialized);
    for (char &c : buffer)
        c = char(random.bounded(256));
    for (int len : lengths) {
        for (int offset = 0; offset < MAX_OFFSET; ++offset) {
            const char *start = buffer.constData() + offset;
            const std::uint16_t expected = CalculateCrc(start, std::uint32_t(len));
            const std::uint16_t got = TableCrc(start, std::size_t(len));
            // Reports the first failing length and offset with both CRCs as four hex digits, then
            // stops the test.
            if (got != expected)
                QFAIL(qPrintable(QString("length %1 at offset %2: 0x%3, CalculateCrc gives 0x%4")
                                     .arg(len)
                                     .arg(offset)
                                     .arg(got, 4, 16, QChar('0'))
                                     .arg(expected, 4, 16, QChar('0'))));
        }
    }
}

void tst_Codec::crcAfterZeros_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("zeros");
    QTest::newRow("no zeros") << bytes({0x31, 0x32, 0x33}) << 0;
    QTest::newRow("one zero") << bytes({0x31, 0x32, 0x33}) << 1;
    QTest::newRow("seven zeros after one byte") << bytes({0x80}) << 7;
    QTest::newRow("two bytes, 255 zeros") << bytes({0xF7, 0x8D}) << 255;
    // 0x500000 is 5,242,880 zero bytes.
    QTest::newRow("the whole image of zeros after eight bytes")
        << bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}) << 0x500000;
    QTest::newRow("an odd large count") << bytes({0xFF, 0x00, 0xA5}) << 1048573;
}

void tst_Codec::crcAfterZeros()
{
    QFETCH(QByteArray, head);
    QFETCH(int, zeros);
    // The zeros are built out in full, so CrcAfterZeros(crc, n) is checked against a direct CRC
    // over head plus n zeros. The "no zeros" row requires the CRC to come back unchanged.
    const QByteArray whole = head + QByteArray(zeros, '\0');
    const std::uint16_t crc = TableCrc(head.constData(), std::size_t(head.size()));
    QCOMPARE(CrcAfterZeros(crc, std::uint64_t(zeros)), TableCrc(whole.constData(), std::size_t(whole.size())));
}

void tst_Codec::tableEntries()
{
    // Each entry is the bitwise CRC-16/XMODEM remainder of its nibble.
    for (unsigned i = 0; i < 16; ++i) {
        // The nibble starts in the top four bits. For i = 1 the register goes 0x2000, 0x4000,
        // 0x8000, then 0x10000 ^ 0x1021, which masks to 0x1021.
        unsigned reg = i << 12;
        for (int bit = 0; bit < 4; ++bit)
            reg = (reg & 0x8000) ? ((reg << 1) ^ 0x1021) : (reg << 1);
        // reg is unsigned and grows past 16 bits on shifts, so only its low 16 bits are compared.
        QCOMPARE(unsigned(crc_table[i]), reg & 0xFFFF);
    }
}

void tst_Codec::commandFrames_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("frame");
    // The expected frames carry payload bytes 01, 02 and 05; only the first has control bytes, in
    // its payload and in its CRC high byte.
    QTest::newRow("READ_BOOT_INFO: payload and CRC high byte escaped")
        << int(READ_BOOT_INFO) << bytes({0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04});
    QTest::newRow("ERASE_FLASH") << int(ERASE_FLASH) << bytes({0x01, 0x02, 0x42, 0x20, 0x04});
    QTest::newRow("JMP_TO_APP") << int(JMP_TO_APP) << bytes({0x01, 0x05, 0xA5, 0x50, 0x04});
}

void tst_Codec::commandFrames()
{
    QFETCH(int, command);
    QFETCH(QByteArray, frame);
    auto engine = std::make_unique<CBootLoader>();
    QVERIFY(engine->SendCommand(char(command), 3, 100));
    // The frame built by SendCommand in TxPacket must match both the literal row and the vector
    // encoder's output.
    QCOMPARE(QByteArray(engine->TxPacket, engine->TxPacketLen), frame);
    QCOMPARE(frameOf(bytes({command})), frame);
}

void tst_Codec::encoderRefusesOversizedPayload_data()
{
    QTest::addColumn<int>("payloadLen");
    QTest::addColumn<char>("fill");
    QTest::addColumn<bool>("fits");
    // The staging buffer must hold the payload plus two CRC bytes: 999 + 2 exceeds the cap of
    // 1000.
    QTest::newRow("CRC would not fit in staging") << 999 << 'A' << false;
    // SOH, 996 plain bytes, two CRC bytes and EOT make 1000; 997 bytes make 1001.
    QTest::newRow("frame of exactly 1000 bytes") << 996 << 'A' << true;
    QTest::newRow("frame one byte too long") << 997 << 'A' << false;
    // Each 0x10 doubles: 498 × 2 + 4 = 1000, and 499 × 2 + 4 = 1002.
    QTest::newRow("every byte escaped, 1000 bytes") << 498 << '\x10' << true;
    QTest::newRow("every byte escaped, too long") << 499 << '\x10' << false;
}

void tst_Codec::encoderRefusesOversizedPayload()
{
    QFETCH(int, payloadLen);
    QFETCH(char, fill);
    QFETCH(bool, fits);
    constexpr std::size_t cap = 1000;
    constexpr char canary = '\x5A';
    // Both buffers carry a guard zone behind their capacity that must stay untouched.
    std::vector<char> staging(cap + 16, canary);
    std::vector<char> out(cap + 16, canary);
    std::fill(staging.begin(), staging.begin() + payloadLen, fill);
    // Starting at 0xFFFF proves that a refusal actively sets the length to 0.
    std::uint16_t outLen = 0xFFFF;

    // The same cap is given for both staging and output, so any write at or past index 1000 would
    // hit the 0x5A canaries checked next.
    QCOMPARE(EncodeFrame(staging.data(), std::size_t(payloadLen), cap, out.data(), cap, outLen), fits);
    QVERIFY(std::all_of(staging.begin() + cap, staging.end(), [](char c) { return c == canary; }));
    QVERIFY(std::all_of(out.begin() + cap, out.end(), [](char c) { return c == canary; }));
    if (fits) {
        QVERIFY(outLen <= cap);
        QCOMPARE(std::size_t(outLen), EncodedFrameLength(staging.data(), std::size_t(payloadLen)));
    } else {
        QCOMPARE(int(outLen), 0);
    }
}

void tst_Codec::encoderMatchesReference()
{
    // Both encoder forms and the length functions agree with the layout, over payloads
    // dense in control bytes and of every length up to the largest that fits.
    QRandomGenerator rng(20261216);
    const char controls[] = {0x01, 0x04, 0x10};
    for (int round = 0; round < 400; ++round) {
        // bounded returns 0 to n − 1, so L ranges from 1 to TX_BUFFER_SIZE/2 − 3. Even with every
        // byte escaped, the frame is at most 2L + 6 bytes, which is within TX_BUFFER_SIZE.
        QByteArray payload(1 + int(rng.bounded(quint32(TX_BUFFER_SIZE / 2 - 3))), Qt::Uninitialized);
        for (char &c : payload)
            c = rng.bounded(4) == 0 ? controls[rng.bounded(3)] : char(rng.bounded(256));
        const QByteArray expected = referenceFrame(payload, crcOf(payload));
        const QString row = QString("round %1").arg(round);

        QCOMPARE(frameOf(payload), expected);
        // The buffer encoder appends the CRC into staging after the payload, so staging needs room
        // beyond the payload.
        char staging[TX_BUFFER_SIZE];
        char out[TX_BUFFER_SIZE];
        std::memcpy(staging, payload.constData(), std::size_t(payload.size()));
        std::uint16_t outLen = 0;
        QVERIFY2(EncodeFrame(staging, std::size_t(payload.size()), sizeof staging, out, sizeof out, outLen),
                 qPrintable(row));
        QCOMPARE(QByteArray(out, outLen), expected);
        QCOMPARE(EncodedFrameLength(payload.constData(), std::size_t(payload.size())), std::size_t(expected.size()));
        // With CRC 0 both CRC bytes are unescaped zeros, so the frame is SOH + stuffed payload + 2
        // + EOT. Subtracting 4 leaves the stuffed payload alone, which StuffedLength must equal.
        QCOMPARE(StuffedLength(payload.constData(), std::size_t(payload.size())),
                 std::size_t(referenceFrame(payload, 0).size() - 4));
    }
}

void tst_Codec::wrongCrcFrame()
{
    // Laid out like any frame, but with the complement of the payload's CRC, so that it
    // never decodes; the complement of a control byte may need escaping too.
    for (const QByteArray &payload : {bytes({0x01}), bytes({0x02}), bytes({0x03, 0x10, 0xFE}), bytes({0x04, 0x00})}) {
        const std::vector<unsigned char> in(payload.begin(), payload.end());
        const std::vector<unsigned char> frame = EncodeFrame(in, FrameCrc::Wrong);
        const QByteArray wire(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
        // The vector encoder's FrameCrc::Wrong output must be exactly the reference layout built
        // with ~CRC.
        QCOMPARE(wire, referenceFrame(payload, std::uint16_t(~crcOf(payload))));
        std::vector<unsigned char> decoded;
        QVERIFY(!DecodeFrame(frame.data(), frame.size(), decoded));
        // A fresh engine per payload keeps an earlier partial body from mixing into this one.
        auto engine = std::make_unique<CBootLoader>();
        feed(*engine, wire);
        QVERIFY(!engine->RxFrameValid);
    }
}

void tst_Codec::frameFitsNearTheLimit_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("cap");
    QTest::addColumn<bool>("fits");

    // Payloads whose CRC stuffs to two, three and four bytes: only there does the CRC
    // decide whether a frame fits.
    for (int escaped = 0; escaped <= 2; ++escaped) {
        // A 0x03 byte, forty DLEs and two tunable bytes. The search sets the last two bytes to
        // successive values until the CRC has the wanted number of escaped bytes.
        QByteArray payload = bytes({0x03}) + QByteArray(40, '\x10') + bytes({0, 0});
        for (int v = 0; v < 0x10000 && escapedCrcBytes(payload) != escaped; ++v) {
            payload[payload.size() - 2] = char(v >> 8);
            payload[payload.size() - 1] = char(v & 0xFF);
        }
        // Fails the data setup if no value in the 0 to 0xFFFF range produced that count.
        QVERIFY(escapedCrcBytes(payload) == escaped);
        const int frame = int(referenceFrame(payload, crcOf(payload)).size());
        const QString name = QString("CRC with %1 escaped byte(s), ").arg(escaped);
        QTest::newRow(qPrintable(name + "exact fit")) << payload << frame << true;
        QTest::newRow(qPrintable(name + "one byte short")) << payload << frame - 1 << false;
        QTest::newRow(qPrintable(name + "two bytes short")) << payload << frame - 2 << false;
        QTest::newRow(qPrintable(name + "room to spare")) << payload << frame + 1 << true;
    }
}

void tst_Codec::frameFitsNearTheLimit()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, cap);
    QFETCH(bool, fits);
    const std::size_t len = std::size_t(payload.size());
    // The third argument is the stuffed payload length, so FrameFits has to add SOH, EOT and the
    // stuffed CRC itself.
    QCOMPARE(FrameFits(payload.constData(), len, StuffedLength(payload.constData(), len), std::size_t(cap)), fits);
    // And the encoder, given exactly that room, agrees.
    std::vector<char> staging(payload.begin(), payload.end());
    // Room for exactly the payload and its two CRC bytes.
    staging.resize(len + 2);
    // The output vector has exactly cap bytes, matching the capacity passed, so a fit verdict from
    // the encoder must match FrameFits.
    std::vector<char> out(static_cast<std::size_t>(cap));
    std::uint16_t outLen = 0;
    QCOMPARE(EncodeFrame(staging.data(), len, staging.size(), out.data(), out.size(), outLen), fits);
}

void tst_Codec::decoder_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("data");

    const QByteArray bootInfo = bytes({0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04});
    // The decoded body is payload 01 plus CRC bytes 21 10, with the escapes removed.
    QTest::newRow("READ_BOOT_INFO frame") << QList<QByteArray>{bootInfo} << true << bytes({0x01, 0x21, 0x10});
    // One byte per call forces the pending-escape state to survive between BuildRxFrame calls.
    QTest::newRow("one byte per chunk") << [&] {
        QList<QByteArray> l;
        for (char c : bootInfo)
            l << QByteArray(1, c);
        return l;
    }() << true << bytes({0x01, 0x21, 0x10});
    // The CRC of an empty payload is 0x0000, so 00 00 would pass the CRC check, yet a body with no
    // payload is still not accepted.
    QTest::newRow("CRC-only body never validates")
        << QList<QByteArray>{bytes({0x01, 0x00, 0x00, 0x04})} << false << bytes({0x00, 0x00});
    // 0x2142 differs from the true 0x2042; the body stays in RxData but is never marked valid.
    QTest::newRow("wrong CRC ignored") << QList<QByteArray>{bytes({0x01, 0x02, 0x42, 0x21, 0x04})} << false
                                       << bytes({0x02, 0x42, 0x21});

    // A DLE that ends one chunk makes the first byte of the next data, whatever it is.
    const QByteArray eot = frameOf(bytes({0x03, 0x04})); // 01 03 10 04 crc.. 04
    // The split falls right after the DLE, so the escaped byte opens the second chunk.
    const int dle = eot.indexOf('\x10');
    QTest::newRow("DLE at chunk end escapes an EOT")
        << QList<QByteArray>{eot.left(dle + 1), eot.mid(dle + 1)} << true << rxBody(bytes({0x03, 0x04}));
    const QByteArray soh = frameOf(bytes({0x03, 0x01}));
    const int dle2 = soh.indexOf('\x10');
    QTest::newRow("DLE at chunk end escapes a SOH")
        << QList<QByteArray>{soh.left(dle2 + 1), soh.mid(dle2 + 1)} << true << rxBody(bytes({0x03, 0x01}));

    // 33 44 arrive with no SOH before them and never reach RxData.
    QTest::newRow("bytes before SOH are dropped")
        << QList<QByteArray>{bytes({0x33, 0x44}), frameOf(bytes({0x02}))} << true << bytes({0x02, 0x42, 0x20});
    // An EOT that completes nothing resets nothing: later bytes extend the same body.
    QTest::newRow("EOT that completes nothing keeps accumulating")
        << QList<QByteArray>{bytes({0x01, 0x02, 0x04}), bytes({0x42, 0x20, 0x04})} << true << bytes({0x02, 0x42, 0x20});
}

void tst_Codec::decoder()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, valid);
    QFETCH(QByteArray, data);
    auto engine = std::make_unique<CBootLoader>();
    for (const QByteArray &chunk : chunks)
        feed(*engine, chunk);
    // RxData is compared even for invalid rows, pinning down what the partial body holds.
    QCOMPARE(engine->RxFrameValid, valid);
    QCOMPARE(rxData(*engine), data);
}

void tst_Codec::decoderDropsOverlongFrame()
{
    auto engine = std::make_unique<CBootLoader>();
    // 0x55 is not a control byte, so all 253 bytes go into the body unescaped.
    feed(*engine, bytes({0x01}) + QByteArray(253, '\x55'));
    QCOMPARE(int(engine->RxDataLen), 253);
    QVERIFY(!engine->RxFrameValid);

    // The next byte starts again from an empty buffer, so a body without its SOH
    // following the overlong junk still forms a frame of its own.
    const QByteArray frame = frameOf(bytes({0x02}));
    // The SOH is stripped. The frame can only validate if the 253 junk bytes were discarded, since
    // otherwise they would precede 02 42 20 and break the CRC.
    feed(*engine, frame.mid(1));
    QVERIFY(engine->RxFrameValid);
    QCOMPARE(rxData(*engine), bytes({0x02, 0x42, 0x20}));
}

void tst_Codec::decoderIgnoresBytesAfterValidFrame()
{
    auto engine = std::make_unique<CBootLoader>();
    // The trailing SOH would reset the buffer and the DLE would set the escape flag.
    feed(*engine, frameOf(bytes({0x02})) + bytes({0x01, 0x10}));
    QVERIFY(engine->RxFrameValid);
    QCOMPARE(rxData(*engine), bytes({0x02, 0x42, 0x20}));
    // A processed trailing DLE would have left Escape set.
    QVERIFY(!Escape);
}

void tst_Codec::roundTripInRandomChunks()
{
    QRandomGenerator rng(20261215);
    // One engine serves all rounds, so each frame must decode after the previous one without a
    // reset of the engine.
    auto engine = std::make_unique<CBootLoader>();
    const char controls[] = {0x01, 0x04, 0x10};
    for (int round = 0; round < 500; ++round) {
        QByteArray payload(1 + int(rng.bounded(250)), Qt::Uninitialized);
        for (char &c : payload)
            c = rng.bounded(3) == 0 ? controls[rng.bounded(3)] : char(rng.bounded(256));
        const QByteArray frame = frameOf(payload);

        // The previous round leaves the flag true, so it is cleared to show that this round's
        // frame sets it again.
        engine->RxFrameValid = false;
        for (int pos = 0; pos < frame.size();) {
            // Chunks of 1 to 40 bytes. mid clamps the last one, and pos may overshoot the frame
            // size, which ends the loop.
            const int n = 1 + int(rng.bounded(40));
            feed(*engine, frame.mid(pos, n));
            pos += n;
        }
        QVERIFY2(engine->RxFrameValid, qPrintable(QString("round %1").arg(round)));
        QCOMPARE(rxData(*engine), rxBody(payload));
    }
}

void tst_Codec::strictDecode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("payload");
    const QByteArray good = frameOf(bytes({0x03, 0x10, 0x01, 0x04, 0x7F}));
    // Unlike the streaming decoder, DecodeFrame returns the payload alone, without its CRC bytes.
    QTest::newRow("well formed") << good << true << bytes({0x03, 0x10, 0x01, 0x04, 0x7F});
    QTest::newRow("bad CRC") << bytes({0x01, 0x02, 0x42, 0x21, 0x04}) << false << QByteArray();
    // A bare SOH or EOT inside the body makes the whole frame invalid here, rather than restarting
    // or closing it.
    QTest::newRow("unescaped SOH inside") << bytes({0x01, 0x02, 0x01, 0x42, 0x20, 0x04}) << false << QByteArray();
    QTest::newRow("unescaped EOT inside") << bytes({0x01, 0x02, 0x04, 0x42, 0x20, 0x04}) << false << QByteArray();
    // The DLE turns the last EOT into data, so the frame has no terminator.
    QTest::newRow("DLE escapes the final EOT") << bytes({0x01, 0x02, 0x42, 0x20, 0x10, 0x04}) << false << QByteArray();
    QTest::newRow("no SOH") << good.mid(1) << false << QByteArray();
    QTest::newRow("no EOT") << good.left(good.size() - 1) << false << QByteArray();
    QTest::newRow("CRC only") << bytes({0x01, 0x00, 0x00, 0x04}) << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void tst_Codec::strictDecode()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    QFETCH(QByteArray, payload);
    // The 0xEE seed checks that DecodeFrame replaces the vector's contents on success and empties
    // it on failure, since failing rows expect an empty payload.
    std::vector<unsigned char> out{0xEE};
    QCOMPARE(DecodeFrame(reinterpret_cast<const unsigned char *>(frame.constData()), std::size_t(frame.size()), out),
             ok);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size())), payload);
}

// No application object is created. The moc include is needed because the Q_OBJECT class is
// defined in this .cpp file.
QTEST_APPLESS_MAIN(tst_Codec)
#include "tst_codec.moc"
