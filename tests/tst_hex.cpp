#include "Crc.h"
#include "Hex.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {
const QByteArray Data16 = ":10000000000102030405060708090A0B0C0D0E0F78";
const QByteArray EofRecord = ":00000001FF";
const QByteArray LinearBase1D00 = ":020000041D00DD";
constexpr UINT ImageBase = 0x9D000000;
constexpr int ImageSize = 0x500000;
constexpr UINT EngineBuffLen = 995;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray pattern(int n, int seed)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>((seed + i * 7 + (i >> 8)) & 0xFF);
    return out;
}

// One record line with its checksum: ':' LL AAAA TT data CC.
QByteArray record(int type, int address, const QByteArray &data)
{
    const QByteArray body = bytes({data.size(), (address >> 8) & 0xFF, address & 0xFF, type}) + data;
    int sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    return ':' + (body + char((0x100 - (sum & 0xFF)) & 0xFF)).toHex().toUpper();
}

QByteArray linearBase(int upper16)
{
    return record(0x04, 0, bytes({upper16 >> 8, upper16 & 0xFF}));
}

QByteArray lines(std::initializer_list<QByteArray> records, const QByteArray &eol = "\n")
{
    QByteArray out;
    for (const QByteArray &r : records)
        out += r + eol;
    return out;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

bool load(CHexManager &hex, const QString &path)
{
    return hex.LoadHexFile(QFile::encodeName(path).constData());
}

QByteArray image()
{
    return QByteArray(reinterpret_cast<const char *>(VirtualFlash), ImageSize);
}

QByteArray imageWith(UINT start, const QByteArray &range)
{
    QByteArray out(ImageSize, char(0xFF));
    out.replace(int(start - ImageBase), range.size(), range);
    return out;
}

USHORT crcOf(const QByteArray &data)
{
    return CalculateCrc(data.constData(), std::uint32_t(data.size()));
}
} // namespace

class tst_Hex : public QObject
{
    Q_OBJECT

private slots:
    void convertAsciiToHex_data();
    void convertAsciiToHex();

    void records_data();
    void records();
    void ungetGivesTheSameRecordAgain();
    void shortBufferNeverCutsARecord();
    void noFileOpen();

    void range_data();
    void range();

    void refused_data();
    void refused();

    void producers_data();
    void producers();
};

void tst_Hex::convertAsciiToHex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QByteArray data16 = bytes({0x10, 0x00, 0x00, 0x00});
    for (int i = 0; i < 16; ++i)
        data16.append(char(i));
    data16.append(char(0x78));
    QTest::newRow("16-byte data record") << Data16.mid(1) << data16;
    QTest::newRow("end-of-file record") << EofRecord.mid(1) << bytes({0x00, 0x00, 0x00, 0x01, 0xFF});
    QTest::newRow("lower-case digits") << QByteArray("0a0bfF") << bytes({0x0A, 0x0B, 0xFF});
    QTest::newRow("single digit left over") << QByteArray("ABC") << bytes({0xAB});
    QTest::newRow("pair without a leading digit reads 0") << QByteArray("G5") << bytes({0x00});
    QTest::newRow("digit then non-digit reads the digit") << QByteArray("5G") << bytes({0x05});
}

void tst_Hex::convertAsciiToHex()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);

    CHexManager hex;
    unsigned char out[64];
    std::memset(out, 0xEE, sizeof out);
    const USHORT n = hex.ConvertAsciiToHex(text.constData(), out);
    QCOMPARE(int(n), expected.size());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), n), expected);
    QCOMPARE(int(out[n]), 0xEE);
}

void tst_Hex::records_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QList<QByteArray> twoRecords{QByteArray::fromHex("10000000000102030405060708090A0B0C0D0E0F78"),
                                       bytes({0x00, 0x00, 0x00, 0x01, 0xFF})};
    QTest::newRow("LF, final newline") << lines({Data16, EofRecord}) << twoRecords;
    QTest::newRow("LF, no final newline") << QByteArray(Data16 + "\n" + EofRecord) << twoRecords;
    QTest::newRow("CRLF") << lines({Data16, EofRecord}, "\r\n") << twoRecords;
    QTest::newRow("CRLF, no final newline") << QByteArray(Data16 + "\r\n" + EofRecord) << twoRecords;

    const QByteArray second = record(0x00, 0x0010, bytes({0xAA, 0xBB}));
    QTest::newRow("blank lines anywhere")
        << QByteArray("\n  \n" + Data16 + "\r\n\t \n\r\n\n" + second + "\n\n" + EofRecord + "\n\n  ")
        << QList<QByteArray>{twoRecords[0], QByteArray::fromHex(second.mid(1)), twoRecords[1]};

    const QByteArray longest = record(0x00, 0x0000, pattern(255, 3));
    QByteArray longestBinary = bytes({0xFF, 0x00, 0x00, 0x00}) + pattern(255, 3);
    longestBinary.append(QByteArray::fromHex(longest.right(2)));
    QTest::newRow("255-data-byte record, 521 characters")
        << lines({longest, EofRecord}, "\r\n") << QList<QByteArray>{longestBinary, twoRecords[1]};

    const QList<QByteArray> others{LinearBase1D00, Data16, record(0x03, 0, bytes({0, 0, 1, 0})),
                                   record(0x05, 0, bytes({0x9D, 0, 0, 0})), record(0xA7, 0x1234, bytes({1})),
                                   EofRecord};
    QList<QByteArray> othersBinary;
    for (const QByteArray &r : others)
        othersBinary << QByteArray::fromHex(r.mid(1));
    QTest::newRow("other record types passed on")
        << lines({others[0], others[1], others[2], others[3], others[4], others[5]}) << othersBinary;
}

void tst_Hex::records()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY2(load(hex, writeFile(dir, "fw.hex", content)), hex.LastError().c_str());
    QCOMPARE(QString::fromStdString(hex.LastError()), QString());
    QVERIFY(hex.HexFilePtr != nullptr);
    QCOMPARE(hex.HexTotalLines, UINT(expected.size()));

    QVERIFY(hex.ResetHexFilePointer());
    QCOMPARE(hex.HexCurrLineNo, 0u);
    char rec[1000];
    for (int i = 0; i < expected.size(); ++i) {
        const USHORT n = hex.GetNextHexRecord(rec, EngineBuffLen);
        QCOMPARE(QByteArray(rec, n), expected[i]);
        QCOMPARE(hex.HexCurrLineNo, UINT(i + 1));
    }
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    QCOMPARE(hex.HexCurrLineNo, hex.HexTotalLines);

    // A rewind starts the hand-out over.
    QVERIFY(hex.ResetHexFilePointer());
    QCOMPARE(hex.HexCurrLineNo, 0u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), expected[0]);
}

void tst_Hex::ungetGivesTheSameRecordAgain()
{
    const QByteArray second = record(0x00, 0x0010, bytes({0xAA, 0xBB}));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY(load(hex, writeFile(dir, "fw.hex", Data16 + "\n\n  \n" + second + "\n" + EofRecord + "\n")));
    QVERIFY(hex.ResetHexFilePointer());

    char rec[1000];
    hex.UngetHexRecord(); // nothing handed out yet: nothing to give back
    QCOMPARE(hex.HexCurrLineNo, 0u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), QByteArray::fromHex(Data16.mid(1)));
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), QByteArray::fromHex(second.mid(1)));
    QCOMPARE(hex.HexCurrLineNo, 2u);

    hex.UngetHexRecord();
    hex.UngetHexRecord(); // only the record just handed out goes back
    QCOMPARE(hex.HexCurrLineNo, 1u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), QByteArray::fromHex(second.mid(1)));
    QCOMPARE(hex.HexCurrLineNo, 2u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), QByteArray::fromHex(EofRecord.mid(1)));

    hex.UngetHexRecord();
    QCOMPARE(hex.HexCurrLineNo, 2u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), QByteArray::fromHex(EofRecord.mid(1)));
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    QCOMPARE(hex.HexCurrLineNo, 3u);
}

void tst_Hex::shortBufferNeverCutsARecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY(load(hex, writeFile(dir, "fw.hex", lines({Data16, EofRecord}))));
    QVERIFY(hex.ResetHexFilePointer());

    // 12 characters cannot hold the 43 of the data record: it is not handed out cut
    // short, nothing is written, and the next call reads the next line.
    char rec[64];
    std::memset(rec, 0x5A, sizeof rec);
    QCOMPARE(int(hex.GetNextHexRecord(rec, 12)), 0);
    QCOMPARE(hex.HexCurrLineNo, 0u);
    QCOMPARE(QByteArray(rec, sizeof rec), QByteArray(sizeof rec, 0x5A));
    QCOMPARE(int(hex.GetNextHexRecord(rec, 12)), 5);
    QCOMPARE(QByteArray(rec, 6), bytes({0x00, 0x00, 0x00, 0x01, 0xFF, 0x5A}));

    // A BuffLen larger than Ascii reads no more than Ascii holds and still works.
    QVERIFY(hex.ResetHexFilePointer());
    char big[2000];
    QCOMPARE(int(hex.GetNextHexRecord(big, sizeof big)), 21);
}

void tst_Hex::noFileOpen()
{
    CHexManager hex;
    char rec[1000];
    QVERIFY(!hex.ResetHexFilePointer());
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    hex.UngetHexRecord();
    QCOMPARE(hex.HexCurrLineNo, 0u);

    UINT start = 1, len = 1;
    USHORT crc = 1;
    hex.VerifyFlash(&start, &len, &crc);
    QCOMPARE(start, ImageBase);
    QCOMPARE(len, 0u);
    QCOMPARE(int(crc), 0);
}

void tst_Hex::range_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<UINT>("start");
    QTest::addColumn<QByteArray>("expected"); // the range's bytes in the image

    const QByteArray ff16(16, char(0xFF));
    const QByteArray a = pattern(16, 0x00), b = pattern(16, 0x40), c = pattern(3, 0x80);

    QTest::newRow("two records around a 0xFF gap")
        << lines({LinearBase1D00, record(0, 0x0000, a), record(0, 0x0020, b), EofRecord}) << ImageBase
        << QByteArray(a + ff16 + b);
    QTest::newRow("3 bytes at offset 1: length 4")
        << lines({LinearBase1D00, record(0, 0x0001, c), EofRecord}) << ImageBase << QByteArray("\xFF" + c);
    QTest::newRow("1 byte at offset 0: end 1 moves to 2")
        << lines({LinearBase1D00, record(0, 0x0000, c.left(1)), EofRecord}) << ImageBase
        << QByteArray(c.left(1) + "\xFF");
    QTest::newRow("end 3 moves to 6, not 4")
        << lines({LinearBase1D00, record(0, 0x0000, c), EofRecord}) << ImageBase
        << QByteArray(c + QByteArray(3, char(0xFF)));
    QTest::newRow("255 data bytes")
        << lines({LinearBase1D00, record(0, 0x0000, pattern(255, 9)), EofRecord}) << ImageBase
        << QByteArray(pattern(255, 9) + QByteArray(3, char(0xFF)));

    QTest::newRow("linear base 1D00, record at 0100")
        << lines({LinearBase1D00, record(0, 0x0100, a), EofRecord}) << ImageBase + 0x100 << a;
    QTest::newRow("linear base 1D04")
        << lines({linearBase(0x1D04), record(0, 0x0010, a), EofRecord}) << ImageBase + 0x40010 << a;
    // A segment base (at most 0xFFFF0) never reaches the image; what shows is that a
    // linear base replaces it (segment 0x100 kept would put the record at 0x200) ...
    QTest::newRow("segment base 0x100 replaced by linear base")
        << lines({record(0x02, 0, bytes({0x00, 0x10})), LinearBase1D00, record(0, 0x0100, a), EofRecord})
        << ImageBase + 0x100 << a;
    // ... and that it replaces the linear base: 0x100 + 0x0000 lies below the image.
    QTest::newRow("segment base 0x100 replaces linear base")
        << lines({LinearBase1D00, record(0, 0x0040, b), record(0x02, 0, bytes({0x00, 0x10})),
                  record(0, 0x0000, a), EofRecord})
        << ImageBase + 0x40 << b;
    QTest::newRow("start-address record resets the bases")
        << lines({LinearBase1D00, record(0, 0x0040, b), record(0x05, 0, bytes({0x9D, 0, 0, 0})),
                  record(0, 0x0000, a), EofRecord})
        << ImageBase + 0x40 << b;

    QTest::newRow("records outside the image left out")
        << lines({linearBase(0x1CFF), record(0, 0xFFF0, a),  // ends just below the image
                  linearBase(0x1D4F), record(0, 0xFFF8, b),  // runs past its end
                  linearBase(0x1D50), record(0, 0x0000, a),  // 0x9D500000
                  linearBase(0x1FC0), record(0, 0x0000, b),  // above 0x9FBFFFFF
                  LinearBase1D00, record(0, 0x0010, a.left(4)), EofRecord})
        << ImageBase + 0x10 << a.left(4);
    QTest::newRow("no record inside the image")
        << lines({linearBase(0x1CFF), record(0, 0xFFF0, a), linearBase(0x1D50), record(0, 0x0000, b),
                  EofRecord})
        << ImageBase << QByteArray();
    QTest::newRow("end moved past the image is clamped")
        << lines({linearBase(0x1D4F), record(0, 0xFFF0, pattern(15, 5)), EofRecord}) << ImageBase + 0x4FFFF0
        << QByteArray(pattern(15, 5) + "\xFF");
}

void tst_Hex::range()
{
    QFETCH(QByteArray, content);
    QFETCH(UINT, start);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY2(load(hex, writeFile(dir, "fw.hex", content)), hex.LastError().c_str());

    for (int pass = 1; pass <= 2; ++pass) {
        std::memset(VirtualFlash, 0x00, sizeof VirtualFlash);
        UINT gotStart = 0, gotLen = 0;
        USHORT crc = 0xBEEF;
        hex.VerifyFlash(&gotStart, &gotLen, &crc);
        QCOMPARE(gotStart, start);
        QCOMPARE(gotLen, UINT(expected.size()));
        QCOMPARE(crc, crcOf(expected));
        QVERIFY(image() == imageWith(start, expected));
        // The pass reads the whole file through the hand-out, and goes on counting.
        QCOMPARE(hex.HexCurrLineNo, hex.HexTotalLines * pass);
        char rec[1000];
        QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    }
}

void tst_Hex::refused_data()
{
    QTest::addColumn<QString>("kind"); // "file", "missing" or "directory"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message"); // after the path

    const QByteArray good = lines({Data16, EofRecord});
    QTest::newRow("missing file") << "missing" << QByteArray()
                                  << QString(": cannot open: ") + std::strerror(ENOENT);
    QTest::newRow("directory") << "directory" << QByteArray() << QString(": read error: ") + std::strerror(EISDIR);
    QTest::newRow("empty file") << "file" << QByteArray() << ": empty file, no records";
    QTest::newRow("only blank lines") << "file" << QByteArray("\n  \r\n\t\n") << ": no records, only blank lines";
    QTest::newRow("first line not a record") << "file" << QByteArray("garbage\n" + good)
                                             << ":1: not a HEX record (no ':' at the start)";
    QTest::newRow("foreign line in the middle") << "file" << lines({Data16, "hello", EofRecord})
                                                << ":2: not a HEX record (no ':' at the start)";
    QTest::newRow("odd number of digits") << "file" << lines({Data16.chopped(1), EofRecord})
                                          << ":1: odd number of hex digits (41)";
    QTest::newRow("bad hex digit") << "file" << lines({QByteArray(Data16).replace(17, 1, "G"), EofRecord})
                                   << ":1: not a hex digit 'G' at column 18";
    QTest::newRow("trailing space") << "file" << lines({Data16 + " ", EofRecord})
                                    << ":1: not a hex digit ' ' at column 44";
    QTest::newRow("CR-only line ends") << "file" << lines({Data16, EofRecord}, "\r")
                                       << ":1: not a hex digit '\\x0D' at column 44";
    QTest::newRow("byte count disagreeing") << "file"
                                            << lines({":0F000000000102030405060708090A0B0C0D0E0F79", EofRecord})
                                            << ":1: byte count 0x0F needs 20 bytes, the line has 21";
    QTest::newRow("bad checksum") << "file" << QByteArray("\r\n" + Data16.chopped(2) + "79\r\n" + EofRecord)
                                  << ":2: checksum is 0x79, expected 0x78";
    QTest::newRow("too short for a record") << "file" << lines({Data16, ":00000001", EofRecord})
                                            << ":2: too short for a record (4 bytes, at least 5)";
    QTest::newRow("address record of the wrong size") << "file" << lines({":01000004FFFC", Data16, EofRecord})
                                                      << ":1: record type 04 needs 2 data bytes, not 1";
    QTest::newRow("end-of-file record with data") << "file" << lines({Data16, ":01000001AA54"})
                                                  << ":2: record type 01 needs 0 data bytes, not 1";
    QTest::newRow("no data record") << "file" << lines({LinearBase1D00, EofRecord}) << ": no data record";
    QTest::newRow("data record without data") << "file" << lines({":0000000000", EofRecord}) << ": no data record";
    QTest::newRow("no end-of-file record") << "file" << lines({LinearBase1D00, Data16}) << ": no end-of-file record";
    QTest::newRow("record after end-of-file") << "file" << lines({Data16, EofRecord, Data16})
                                              << ":3: record after the end-of-file record (line 2)";
    QTest::newRow("line one past the longest record")
        << "file" << lines({Data16, ':' + QByteArray(521, '0'), EofRecord})
        << ":2: line too long (522 characters, at most 521)";
    QTest::newRow("line far past the read buffer")
        << "file" << lines({':' + QByteArray(4999, '0'), EofRecord}, "\r\n")
        << ":1: line too long (5000 characters, at most 521)";
}

void tst_Hex::refused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    // A good file first: the refused load must not leave it (or anything) open.
    QVERIFY(load(hex, writeFile(dir, "good.hex", lines({Data16, EofRecord}))));
    QVERIFY(hex.HexFilePtr != nullptr);

    QString path = dir.filePath("bad.hex");
    if (kind == "file")
        QCOMPARE(writeFile(dir, "bad.hex", content), path);
    else if (kind == "directory")
        path = dir.path();

    QVERIFY(!load(hex, path));
    QCOMPARE(QString::fromStdString(hex.LastError()), path + message);
    QVERIFY(hex.HexFilePtr == nullptr);
    QCOMPARE(hex.HexTotalLines, 0u);
    QVERIFY(!hex.ResetHexFilePointer());
    char rec[1000];
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);

    // A good load afterwards clears the reason.
    QVERIFY(load(hex, dir.filePath("good.hex")));
    QCOMPARE(QString::fromStdString(hex.LastError()), QString());
}

// Real producers, run at test time on generated bytes (68 KiB, so a second extended
// linear address record is needed at 0x9D010000):
//   objcopy -I binary -O ihex --change-addresses 0x1D000000 fw.bin fw.hex   (writes CRLF)
//   srec_cat fw.bin -binary -offset 0x1D000000 -o - -intel -obs=32          (writes LF)
//   the same with -line-termination=crlf                                   (writes CRLF)
void tst_Hex::producers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // %BIN and %HEX stand for the two files
    QTest::addColumn<bool>("toStdout");
    QTest::addColumn<int>("recordSize");
    QTest::addColumn<bool>("crlf");

    QTest::newRow("objcopy, 16-byte records, CRLF")
        << "objcopy"
        << QStringList{"-I", "binary", "-O", "ihex", "--change-addresses", "0x1D000000", "%BIN", "%HEX"}
        << false << 16 << true;
    const QStringList srec{"%BIN", "-binary", "-offset", "0x1D000000", "-o", "-", "-intel", "-obs=32"};
    QTest::newRow("srec_cat, 32-byte records, LF") << "srec_cat" << srec << true << 32 << false;
    QTest::newRow("srec_cat, 32-byte records, CRLF")
        << "srec_cat" << QStringList(srec) + QStringList{"-line-termination=crlf"} << true << 32 << true;
}

void tst_Hex::producers()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, toStdout);
    QFETCH(int, recordSize);
    QFETCH(bool, crlf);

    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty())
        QSKIP(qPrintable(program + " is not installed"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray firmware = pattern(0x10800, 0x21);
    const QString bin = writeFile(dir, "fw.bin", firmware);
    QVERIFY(!bin.isEmpty());
    const QString hexPath = dir.filePath("fw.hex");
    arguments.replaceInStrings("%BIN", bin).replaceInStrings("%HEX", hexPath);

    QProcess producer;
    if (toStdout)
        producer.setStandardOutputFile(hexPath);
    producer.start(exe, arguments);
    QVERIFY2(producer.waitForFinished(60000), qPrintable(producer.errorString()));
    QVERIFY2(producer.exitStatus() == QProcess::NormalExit && producer.exitCode() == 0,
             producer.readAllStandardError().constData());

    QFile file(hexPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text.contains("\r\n"), crlf);
    QCOMPARE(text.count('\r'), crlf ? text.count('\n') : 0);
    UINT recordLines = 0;
    int fullDataRecords = 0;
    const QByteArray fullPrefix = ':' + QByteArray::number(recordSize, 16).toUpper().rightJustified(2, '0');
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            ++recordLines;
        if (line.startsWith(fullPrefix))
            ++fullDataRecords;
    }
    QCOMPARE(fullDataRecords, firmware.size() / recordSize);

    CHexManager hex;
    QVERIFY2(load(hex, hexPath), hex.LastError().c_str());
    QCOMPARE(hex.HexTotalLines, recordLines);

    UINT start = 0, len = 0;
    USHORT crc = 0;
    hex.VerifyFlash(&start, &len, &crc);
    QCOMPARE(start, ImageBase);
    QCOMPARE(len, UINT(firmware.size()));
    QVERIFY(image() == imageWith(ImageBase, firmware));
    QCOMPARE(crc, crcOf(firmware));

    QVERIFY(hex.ResetHexFilePointer());
    char rec[1000];
    UINT handedOut = 0;
    USHORT n = 0;
    QByteArray last;
    while (handedOut <= recordLines && (n = hex.GetNextHexRecord(rec, EngineBuffLen)) != 0) {
        ++handedOut;
        last = QByteArray(rec, n);
    }
    QCOMPARE(handedOut, recordLines);
    QCOMPARE(last, QByteArray::fromHex(EofRecord.mid(1)));
}

QTEST_GUILESS_MAIN(tst_Hex)
#include "tst_hex.moc"
