/*
 * Tests CHexManager's loading of Intel HEX text, its record hand-out and its image placement and
 * CRC verification, and also the piecewise HexScan and the file snapshot reader, all with Qt Test.
 * Helpers in the anonymous namespace build record lines with correct checksums, write them into
 * temporary directories, and read back the global VirtualFlash image so it can be compared with an
 * all-0xFF image that holds the expected range. Most tests load a file, then rewind with
 * ResetHexFilePointer before calling GetNextHexRecord; HexCurrLineNo reports where the hand-out
 * stands, and VerifyFlash rewrites VirtualFlash before it reports start, length and CRC. The
 * refusal rows of refused_data and the rows of scanCountsLikeTheLoad_data are reused by the scan
 * and piece-load tests, so a row added there is checked on every path. The producer tests run
 * objcopy or srec_cat when they are installed and skip when they are not.
 */
#include "Crc.h"
#include "FileSnapshot.h"
#include "Hex.h"
#include "HexScan.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

namespace {
// Sixteen data bytes 00 to 0F at address 0000. The checksum is 0x100 minus the low byte of 0x10 +
// 0x78 = 0x88, which gives 0x78, as convertAsciiToHex_data spells out.
const QByteArray Data16 = ":10000000000102030405060708090A0B0C0D0E0F78";
const QByteArray EofRecord = ":00000001FF";
// Extended linear address record with upper half 1D00. In these tests it places record address
// 0000 at ImageBase, as the range rows show.
const QByteArray LinearBase1D00 = ":020000041D00DD";
// Segment address record 1D00. The range rows show it is multiplied by 16, which gives 0x1D000,
// far below the image.
const QByteArray SegmentBase1D00 = ":020000021D00DF";
// The application flash window, 0x9D000000 to 0x9D4FFFFF, which is the range the refusal message
// names.
constexpr UINT ImageBase = 0x9D000000;
constexpr int ImageSize = 0x500000;
// The bound passed to GetNextHexRecord by most tests. It is larger than the longest record line of
// 521 characters, so a record is never held back for lack of room.
constexpr UINT EngineBuffLen = 995;

// Each int is cut to its low 8 bits by the char cast, so callers can pass computed bytes such as
// `upper16 >> 8` without masking them.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Deterministic test data. For example, pattern(3, 0x40) is 40 47 4E. The `i >> 8` term shifts
// each block of 256 bytes, so long patterns do not repeat with the period of 256 that `i * 7`
// alone would have.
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
    // The byte count is data.size(), so it is only correct for up to 255 data bytes. The checksum
    // is the two's complement of the low byte of the sum. For the end-of-file record the body 00
    // 00 00 01 sums to 1, and 0x100 - 1 gives FF, which is ":00000001FF". The outer `& 0xFF` turns
    // a sum of 0 mod 256 into 00 rather than 0x100.
    const QByteArray body = bytes({data.size(), (address >> 8) & 0xFF, address & 0xFF, type}) + data;
    int sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    return ':' + (body + char((0x100 - (sum & 0xFF)) & 0xFF)).toHex().toUpper();
}

// The binary record of a record line.
QByteArray binary(const QByteArray &line)
{
    // Drops the ':' and reads the hex pairs. This is the form GetNextHexRecord hands out, which
    // the tests compare against.
    return QByteArray::fromHex(line.mid(1));
}

QByteArray linearBase(int upper16)
{
    // linearBase(0x1D00) reproduces LinearBase1D00: the body 02 00 00 04 1D 00 sums to 0x23, and
    // 0x100 - 0x23 gives the checksum DD.
    return record(0x04, 0, bytes({upper16 >> 8, upper16 & 0xFF}));
}

// Every record is followed by `eol`, the last one included. Rows that need no final line end build
// their text by hand.
QByteArray lines(std::initializer_list<QByteArray> records, const QByteArray &eol = "\n")
{
    QByteArray out;
    for (const QByteArray &r : records)
        out += r + eol;
    return out;
}

// Returns an empty path when the write fails, so the load or the QCOMPARE that uses the path fails
// in turn.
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
    // The path is handed over in the local 8-bit encoding, the same bytes the OS sees.
    return hex.LoadHexFile(QFile::encodeName(path).constData());
}

QByteArray image()
{
    // A copy of the whole VirtualFlash window. Tests compare it after VerifyFlash or a load has
    // filled it.
    return QByteArray(reinterpret_cast<const char *>(VirtualFlash), ImageSize);
}

QByteArray imageWith(UINT start, const QByteArray &range)
{
    // The image expected after a verify: 0xFF everywhere except `range` at its offset. For
    // example, a start of ImageBase + 0x100 puts the range at offset 0x100.
    QByteArray out(ImageSize, char(0xFF));
    out.replace(int(start - ImageBase), range.size(), range);
    return out;
}

USHORT crcOf(const QByteArray &data)
{
    return CalculateCrc(data.constData(), std::uint32_t(data.size()));
}

// The text through `scan` in pieces of `piece` bytes.
HexScan::Outcome scanInPieces(HexScan &scan, const QByteArray &content, int piece)
{
    // The last piece is whatever remains. For 10 bytes in pieces of 4, Feed sees 4, 4 and then 2
    // bytes before Finish gives the outcome.
    for (int at = 0; at < content.size(); at += piece)
        scan.Feed(content.constData() + at, std::size_t(std::min(piece, int(content.size()) - at)));
    return scan.Finish();
}

// "9D000000+32 9D000040+3": device address and length of each span.
QString spansText(const std::vector<AddressRange> &spans)
{
    QStringList out;
    for (const AddressRange &r : spans)
        out << QString::number(r.start, 16).toUpper() + '+' + QString::number(r.length);
    return out.join(' ');
}

// Every figure of a load or a scan, in one line to compare.
QString figuresText(const FlashFigures &f)
{
    // Joining every figure into one string makes a failed QCOMPARE show all of them at once. The
    // CRC is padded to four hex digits with zeros.
    return QString("records %1 data %2/%3 outside %4/%5 covered [%6] uncovered [%7] range %8+%9 crc %10")
        .arg(f.Records)
        .arg(f.DataRecords)
        .arg(f.DataBytes)
        .arg(f.UncoveredRecords)
        .arg(f.UncoveredBytes)
        .arg(spansText(f.Covered), spansText(f.Uncovered))
        .arg(f.Start, 0, 16)
        .arg(f.Length)
        .arg(f.Crc, 4, 16, QChar('0'));
}

// The text loaded into `hex` in pieces of `piece` bytes; the load's result.
bool loadInPieces(CHexManager &hex, const std::string &name, const QByteArray &content, int piece)
{
    // The total size is given before any piece arrives. Then each piece is fed, and FinishPieces
    // returns whether the load succeeded.
    hex.BeginPieces(name.c_str(), std::size_t(content.size()));
    for (int at = 0; at < content.size(); at += piece)
        hex.FeedPiece(content.constData() + at, std::size_t(std::min(piece, int(content.size()) - at)));
    return hex.FinishPieces();
}

// Every record the hand-out gives, in order, as hexadecimal text.
QStringList handedOut(CHexManager &hex)
{
    QStringList out;
    // Rewinds before the walk and again after it, so the caller finds the hand-out at its start
    // both ways.
    hex.ResetHexFilePointer();
    char record[HEX_LINE_BUFFER];
    // A zero-length result ends the hand-out. HEX_LINE_BUFFER is both the array size and the
    // bound.
    while (const USHORT n = hex.GetNextHexRecord(record, sizeof record))
        out << QByteArray(record, n).toHex();
    hex.ResetHexFilePointer();
    return out;
}
} // namespace

// The Qt Test class. Each `_data` slot fills the table of rows that the slot of the same name
// without the suffix runs once per row.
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
    void lineBound_data();
    void lineBound();
    void noFileOpen();

    void range_data();
    void range();
    void figures_data();
    void figures();

    void refused_data();
    void refused();
    void scanRefusesLikeTheLoad_data();
    void scanRefusesLikeTheLoad();
    void scanCountsLikeTheLoad_data();
    void scanCountsLikeTheLoad();
    void pieceLoadRefusesLikeTheLoad_data();
    void pieceLoadRefusesLikeTheLoad();
    void pieceLoadHoldsWhatTheLoadHolds_data();
    void pieceLoadHoldsWhatTheLoadHolds();

    void producers_data();
    void producers();
    void producedOutsideTheImage_data();
    void producedOutsideTheImage();
    void producedAcrossTheImageStart();

    void notAFile_data();
    void notAFile();
    void sizeLimit_data();
    void sizeLimit();
    void snapshot_data();
    void snapshot();
    void nameNotUtf8();
};

void tst_Hex::convertAsciiToHex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    // The binary of Data16: count 10, address 0000, type 00, the bytes 0 to 15 and checksum 78.
    QByteArray data16 = bytes({0x10, 0x00, 0x00, 0x00});
    for (int i = 0; i < 16; ++i)
        data16.append(char(i));
    data16.append(char(0x78));
    QTest::newRow("16-byte data record") << Data16.mid(1) << data16;
    QTest::newRow("end-of-file record") << EofRecord.mid(1) << bytes({0x00, 0x00, 0x00, 0x01, 0xFF});
    QTest::newRow("lower-case digits") << QByteArray("0a0bfF") << bytes({0x0A, 0x0B, 0xFF});
    // A last digit without its pair is dropped: "ABC" gives one byte.
    QTest::newRow("single digit left over") << QByteArray("ABC") << bytes({0xAB});
    // Pins how a pair with a non-digit converts. Lines with such characters are refused at load
    // before any conversion, as refused_data shows.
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

    // The three records as the hand-out gives them. Line ends and blank lines must not change
    // them.
    const QList<QByteArray> threeRecords{binary(LinearBase1D00), binary(Data16), binary(EofRecord)};
    QTest::newRow("LF, final newline") << lines({LinearBase1D00, Data16, EofRecord}) << threeRecords;
    QTest::newRow("LF, no final newline")
        << QByteArray(LinearBase1D00 + "\n" + Data16 + "\n" + EofRecord) << threeRecords;
    QTest::newRow("CRLF") << lines({LinearBase1D00, Data16, EofRecord}, "\r\n") << threeRecords;
    QTest::newRow("CRLF, no final newline")
        << QByteArray(LinearBase1D00 + "\r\n" + Data16 + "\r\n" + EofRecord) << threeRecords;

    const QByteArray second = record(0x00, 0x0010, bytes({0xAA, 0xBB}));
    // Empty lines, lines of spaces or tabs, and stray CR line ends are skipped. They are neither
    // handed out nor counted in HexTotalLines.
    QTest::newRow("blank lines anywhere")
        << QByteArray("\n  \n" + LinearBase1D00 + "\n" + Data16 + "\r\n\t \n\r\n\n" + second + "\n\n" + EofRecord
                      + "\n\n  ")
        << QList<QByteArray>{threeRecords[0], threeRecords[1], binary(second), threeRecords[2]};

    // The longest record possible: 1 + 2 × (1 + 2 + 1 + 255 + 1) = 521 characters, the limit named
    // in the line-too-long refusals.
    const QByteArray longest = record(0x00, 0x0000, pattern(255, 3));
    QByteArray longestBinary = bytes({0xFF, 0x00, 0x00, 0x00}) + pattern(255, 3);
    // The checksum is taken from the last two characters of the record line built by `record`.
    longestBinary.append(QByteArray::fromHex(longest.right(2)));
    QTest::newRow("255-data-byte record, 521 characters")
        << lines({LinearBase1D00, longest, EofRecord}, "\r\n")
        << QList<QByteArray>{threeRecords[0], longestBinary, threeRecords[2]};

    // Start-address records of types 03 and 05 are handed out unchanged among the others.
    const QList<QByteArray> others{LinearBase1D00, Data16, record(0x03, 0, bytes({0, 0, 1, 0})),
                                   record(0x05, 0, bytes({0x9D, 0, 0, 0})), EofRecord};
    QList<QByteArray> othersBinary;
    for (const QByteArray &r : others)
        othersBinary << binary(r);
    QTest::newRow("start-address records 03 and 05 passed on")
        << lines({others[0], others[1], others[2], others[3], others[4]}) << othersBinary;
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
    QVERIFY(hex.IsLoaded());
    // HexTotalLines counts records, not text lines, so blank lines leave it unchanged.
    QCOMPARE(hex.HexTotalLines, UINT(expected.size()));

    QVERIFY(hex.ResetHexFilePointer());
    QCOMPARE(hex.HexCurrLineNo, 0u);
    char rec[1000];
    for (int i = 0; i < expected.size(); ++i) {
        const USHORT n = hex.GetNextHexRecord(rec, EngineBuffLen);
        QCOMPARE(QByteArray(rec, n), expected[i]);
        // Each record handed out moves HexCurrLineNo on by one.
        QCOMPARE(hex.HexCurrLineNo, UINT(i + 1));
    }
    // Once the records are exhausted, each further call gives 0 and the count stays at
    // HexTotalLines.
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
    // A blank line and a line of spaces sit between Data16 and `second`; they must not disturb the
    // count or an unget.
    QVERIFY(load(
        hex, writeFile(dir, "fw.hex", LinearBase1D00 + "\n" + Data16 + "\n\n  \n" + second + "\n" + EofRecord + "\n")));
    QVERIFY(hex.ResetHexFilePointer());

    char rec[1000];
    hex.UngetHexRecord(); // nothing handed out yet: nothing to give back
    QCOMPARE(hex.HexCurrLineNo, 0u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), binary(LinearBase1D00));
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), binary(Data16));
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), binary(second));
    // Three records handed out, whatever blank lines lay between them.
    QCOMPARE(hex.HexCurrLineNo, 3u);

    hex.UngetHexRecord();
    hex.UngetHexRecord(); // only the record just handed out goes back
    // One unget moves the count back by one; the second unget changes nothing.
    QCOMPARE(hex.HexCurrLineNo, 2u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), binary(second));
    QCOMPARE(hex.HexCurrLineNo, 3u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), binary(EofRecord));

    // An unget also works after the end-of-file record, and the same record comes out again.
    hex.UngetHexRecord();
    QCOMPARE(hex.HexCurrLineNo, 3u);
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), binary(EofRecord));
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    QCOMPARE(hex.HexCurrLineNo, 4u);
}

void tst_Hex::shortBufferNeverCutsARecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY(load(hex, writeFile(dir, "fw.hex", lines({LinearBase1D00, Data16, EofRecord}))));
    QVERIFY(hex.ResetHexFilePointer());

    // 12 characters cannot hold the 15 of the base record nor the 43 of the data record:
    // neither is handed out cut short, nothing is written, and each call reads one line.
    char rec[64];
    std::memset(rec, 0x5A, sizeof rec);
    QCOMPARE(int(hex.GetNextHexRecord(rec, 12)), 0);
    QCOMPARE(int(hex.GetNextHexRecord(rec, 12)), 0);
    QCOMPARE(hex.HexCurrLineNo, 0u);
    QCOMPARE(QByteArray(rec, sizeof rec), QByteArray(sizeof rec, 0x5A));
    // The end-of-file record has 11 characters, which fit with the terminating zero in 12, so it
    // is handed out as 5 bytes.
    QCOMPARE(int(hex.GetNextHexRecord(rec, 12)), 5);
    // Exactly 5 bytes are written; the sixth still holds the 0x5A fill.
    QCOMPARE(QByteArray(rec, 6), bytes({0x00, 0x00, 0x00, 0x01, 0xFF, 0x5A}));

    // A BuffLen larger than Ascii reads no more than Ascii holds and still works.
    QVERIFY(hex.ResetHexFilePointer());
    char big[2000];
    // 7 bytes from the 15 characters of the base record, then 21 from the 43 of Data16.
    QCOMPARE(int(hex.GetNextHexRecord(big, sizeof big)), 7);
    QCOMPARE(int(hex.GetNextHexRecord(big, sizeof big)), 21);
}

// BuffLen holds a line of BuffLen - 1 characters and its terminating zero. A blank line
// that does not fit stops the hand-out like a record that does not, and is passed over;
// one that fits is skipped. Widths without the CRs that end a line.
void tst_Hex::lineBound_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<UINT>("buffLen");
    QTest::addColumn<QList<int>>("lengths"); // of each call's result, up to the end

    // The base and data records never fit these bounds: each call passes one over.
    const QByteArray head = lines({LinearBase1D00, Data16});
    // With a bound of 12 the 11-character end-of-file record fits; after it, the hand-out is over.
    QTest::newRow("record of 11 characters, bound 12") << head + EofRecord << 12u << QList<int>{0, 0, 5, 0};
    // With a bound of 11 the end-of-file record does not fit either, so every call gives 0.
    QTest::newRow("record of 11 characters, bound 11") << head + EofRecord << 11u << QList<int>{0, 0, 0, 0};
    const QByteArray blank11 = "  \t        ";
    QTest::newRow("blank line of 11, bound 12: skipped")
        << head + lines({blank11, EofRecord}) << 12u << QList<int>{0, 0, 5, 0};
    // A blank line of 12 does not fit: one call gives 0 to pass it over, and the next hands out
    // the end-of-file record.
    QTest::newRow("blank line of 12, bound 12: stops")
        << head + lines({blank11 + " ", EofRecord}) << 12u << QList<int>{0, 0, 0, 5, 0};
    // The CRs before the CRLF do not count toward the width, so this blank line is 11 wide and is
    // skipped.
    QTest::newRow("blank line of 11 and its CRs, bound 12: skipped")
        << head + lines({blank11 + "\r\r", EofRecord}, "\r\n") << 12u << QList<int>{0, 0, 5, 0};
}

void tst_Hex::lineBound()
{
    QFETCH(QByteArray, content);
    QFETCH(UINT, buffLen);
    QFETCH(QList<int>, lengths);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY2(load(hex, writeFile(dir, "fw.hex", content)), hex.LastError().c_str());
    QVERIFY(hex.ResetHexFilePointer());
    char rec[1000];
    QList<int> got;
    // Makes exactly as many calls as the row lists, so a row with one call too many shows that the
    // hand-out stays at 0 at its end.
    for (int i = 0; i < lengths.size(); ++i)
        got << hex.GetNextHexRecord(rec, buffLen);
    QCOMPARE(got, lengths);
}

void tst_Hex::noFileOpen()
{
    CHexManager hex;
    char rec[1000];
    // Without a load there is nothing to rewind, hand out or give back.
    QVERIFY(!hex.ResetHexFilePointer());
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    hex.UngetHexRecord();
    QCOMPARE(hex.HexCurrLineNo, 0u);

    // The outputs are preset to non-zero values to show that VerifyFlash writes each of them:
    // ImageBase, a length of 0 and a CRC of 0.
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
    // Data records outside the image, sent but not covered by the range's CRC.
    QTest::addColumn<int>("uncoveredRecords");
    QTest::addColumn<int>("uncoveredBytes");

    // The gap filler. Bytes between records read as erased flash in the expected range.
    const QByteArray ff16(16, char(0xFF));
    const QByteArray a = pattern(16, 0x00), b = pattern(16, 0x40), c = pattern(3, 0x80);

    // The 16 bytes at 0x10 to 0x1F between the two records read 0xFF, so the range is 48 bytes.
    QTest::newRow("two records around a 0xFF gap")
        << lines({LinearBase1D00, record(0, 0x0000, a), record(0, 0x0020, b), EofRecord}) << ImageBase
        << QByteArray(a + ff16 + b) << 0 << 0;
    // The start is rounded down to ImageBase, and the end, 4, stays put. The lengths in these rows
    // follow end + (end & 3): 1 → 2, 3 → 6, 4 → 4, 255 → 258.
    QTest::newRow("3 bytes at offset 1: length 4")
        << lines({LinearBase1D00, record(0, 0x0001, c), EofRecord}) << ImageBase << QByteArray("\xFF" + c) << 0 << 0;
    QTest::newRow("1 byte at offset 0: end 1 moves to 2")
        << lines({LinearBase1D00, record(0, 0x0000, c.left(1)), EofRecord}) << ImageBase
        << QByteArray(c.left(1) + "\xFF") << 0 << 0;
    QTest::newRow("end 3 moves to 6, not 4") << lines({LinearBase1D00, record(0, 0x0000, c), EofRecord}) << ImageBase
                                             << QByteArray(c + QByteArray(3, char(0xFF))) << 0 << 0;
    QTest::newRow("255 data bytes") << lines({LinearBase1D00, record(0, 0x0000, pattern(255, 9)), EofRecord})
                                    << ImageBase << QByteArray(pattern(255, 9) + QByteArray(3, char(0xFF))) << 0 << 0;

    // The record address is added to the base: 0x9D000000 + 0x100.
    QTest::newRow("linear base 1D00, record at 0100")
        << lines({LinearBase1D00, record(0, 0x0100, a), EofRecord}) << ImageBase + 0x100 << a << 0 << 0;
    // Base 1D04 lies 0x40000 above 1D00, so the record lands at ImageBase + 0x40010.
    QTest::newRow("linear base 1D04") << lines({linearBase(0x1D04), record(0, 0x0010, a), EofRecord})
                                      << ImageBase + 0x40010 << a << 0 << 0;
    // A segment base (at most 0xFFFF0) never reaches the image; what shows is that a
    // linear base replaces it (segment 0x100 kept would put the record at 0x200) ...
    QTest::newRow("segment base 0x100 replaced by linear base")
        << lines({record(0x02, 0, bytes({0x00, 0x10})), LinearBase1D00, record(0, 0x0100, a), EofRecord})
        << ImageBase + 0x100 << a << 0 << 0;
    // ... and that it replaces the linear base: 0x100 + 0x0000 lies below the image.
    QTest::newRow("segment base 0x100 replaces linear base") << lines(
        {LinearBase1D00, record(0, 0x0040, b), record(0x02, 0, bytes({0x00, 0x10})), record(0, 0x0000, a), EofRecord})
                                                             << ImageBase + 0x40 << b << 1 << 16;
    // A segment base is multiplied by 16: 1D00 makes 0x1D000, far below the image (shifted
    // by 16 instead it would put the record at the image's start).
    QTest::newRow("segment base 1D00 lies below the image")
        << lines({LinearBase1D00, record(0, 0x0040, b), SegmentBase1D00, record(0, 0x0000, a), EofRecord})
        << ImageBase + 0x40 << b << 1 << 16;
    // A type 05 record drops the linear base, so the record at 0x0000 after it lies outside the
    // image and is counted as uncovered.
    QTest::newRow("start-address record resets the bases")
        << lines({LinearBase1D00, record(0, 0x0040, b), record(0x05, 0, bytes({0x9D, 0, 0, 0})), record(0, 0x0000, a),
                  EofRecord})
        << ImageBase + 0x40 << b << 1 << 16;

    // Three 16-byte records lie outside, giving 3 records and 48 bytes uncovered. Only the four
    // bytes at 0x10 form the range.
    QTest::newRow("records outside the image left out")
        << lines({linearBase(0x1CFF), record(0, 0xFFF0, a), // ends just below the image
                  linearBase(0x1D50), record(0, 0x0000, a), // 0x9D500000
                  linearBase(0x1FC0), record(0, 0x0000, b), // above 0x9FBFFFFF
                  LinearBase1D00, record(0, 0x0010, a.left(4)), EofRecord})
        << ImageBase + 0x10 << a.left(4) << 3 << 48;
    // A record across an edge of the image: the bytes inside are the board's image and
    // are in the range, only those outside go unchecked. No producer at hand writes one
    // across 0x9D500000 (objcopy ends its records at 64 KiB boundaries, srec_cat at this
    // one), so these lines are written here; srec_cat's own across 0x9D000000 is in
    // producedAcrossTheImageStart.
    QTest::newRow("record across the image's end")
        << lines({linearBase(0x1D4F), record(0, 0xFFF8, b), EofRecord}) << ImageBase + 0x4FFFF8 << b.left(8) << 1 << 8;
    // The record at 0x9CFFFFF8 has 8 bytes below the image and 8 inside, starting at ImageBase.
    QTest::newRow("record across the image's start")
        << lines({linearBase(0x1CFF), record(0, 0xFFF8, b), EofRecord}) << ImageBase << b.mid(8) << 1 << 8;
    // Of 3 bytes at 0x9CFFFFFE, 2 lie below and 1 inside; an end of 1 becomes 2, so one 0xFF
    // follows.
    QTest::newRow("record across the start, 1 byte in: end 1 moves to 2")
        << lines({linearBase(0x1CFF), record(0, 0xFFFE, c), EofRecord}) << ImageBase << QByteArray(c.mid(2) + "\xFF")
        << 1 << 2;
    // The last byte is at 0x9D4FFFFE, so the end offset is 0x4FFFFF. It would move by 3 to
    // 0x500002 but is held at the image's end, leaving 16 bytes.
    QTest::newRow("end moved past the image is clamped")
        << lines({linearBase(0x1D4F), record(0, 0xFFF0, pattern(15, 5)), EofRecord}) << ImageBase + 0x4FFFF0
        << QByteArray(pattern(15, 5) + "\xFF") << 0 << 0;
}

void tst_Hex::range()
{
    QFETCH(QByteArray, content);
    QFETCH(UINT, start);
    QFETCH(QByteArray, expected);
    QFETCH(int, uncoveredRecords);
    QFETCH(int, uncoveredBytes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY2(load(hex, writeFile(dir, "fw.hex", content)), hex.LastError().c_str());
    QCOMPARE(int(hex.UncoveredRecords()), uncoveredRecords);
    QCOMPARE(int(hex.UncoveredBytes()), uncoveredBytes);

    // Two passes show that VerifyFlash can be repeated with the same result. Zeroing the image
    // first shows that each pass rewrites every byte, the 0xFF fill included.
    for (int pass = 1; pass <= 2; ++pass) {
        std::memset(VirtualFlash, 0x00, sizeof VirtualFlash);
        UINT gotStart = 0, gotLen = 0;
        // Preset so a CRC that is never written cannot match by chance.
        USHORT crc = 0xBEEF;
        hex.VerifyFlash(&gotStart, &gotLen, &crc);
        QCOMPARE(gotStart, start);
        QCOMPARE(gotLen, UINT(expected.size()));
        QCOMPARE(crc, crcOf(expected));
        QVERIFY(image() == imageWith(start, expected));
        // The pass reads the whole file through the hand-out, and goes on counting.
        QCOMPARE(hex.HexCurrLineNo, hex.HexTotalLines * pass);
        char rec[1000];
        // After the pass the hand-out is at its end.
        QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    }
}

// What the load counts, as ostrelin-cli reports it: the image bytes the data records
// fill and the bytes outside the image, each merged, and the data bytes after each record.
void tst_Hex::figures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("covered");
    QTest::addColumn<QString>("uncovered");
    QTest::addColumn<int>("uncoveredRecords");
    QTest::addColumn<int>("uncoveredBytes");
    QTest::addColumn<QString>("bytesAfter"); // data bytes after 0, 1, ... records

    const QByteArray a = pattern(16, 0x01), b = pattern(16, 0x20), c = pattern(3, 0x40);
    // bytesAfter has one entry before any record and one after each record: 0, then 0 after the
    // base, 16, 32, 35, and 35 after the end-of-file record.
    QTest::newRow("touching records joined, a gap kept")
        << lines({LinearBase1D00, record(0, 0x0000, a), record(0, 0x0010, b), record(0, 0x0040, c), EofRecord})
        << "9D000000+32 9D000040+3" << QString() << 0 << 0 << "0 0 16 32 35 35";
    // a.left(8) and the first half of b fill 16 bytes up to 0x9D500000. The other 8 bytes of b and
    // c at 0x9D500008 touch, so they merge into 9D500000+11, from 2 records.
    QTest::newRow("across the image's end, and past it")
        << lines({linearBase(0x1D4F), record(0, 0xFFF0, a.left(8)), record(0, 0xFFF8, b), linearBase(0x1D50),
                  record(0, 0x0008, c), EofRecord})
        << "9D4FFFF0+16"
        << "9D500000+11" << 2 << 11 << "0 0 8 24 24 27 27";
    // Covered and uncovered spans come out in address order, whatever order the records came in.
    // Below the image are c (3 bytes) and half of b (8 bytes), plus the 4 boot flash bytes: 15
    // bytes from 3 records.
    QTest::newRow("across the image's start, out of order, and boot flash")
        << lines({LinearBase1D00, record(0, 0x0100, a), linearBase(0x1CFF), record(0, 0xFFF8, b), record(0, 0xFFE0, c),
                  linearBase(0x1FC0), record(0, 0x0000, a.left(4)), EofRecord})
        << "9D000000+8 9D000100+16"
        << "9CFFFFE0+3 9CFFFFF8+8 9FC00000+4" << 3 << 15 << "0 0 16 16 32 35 35 39 39";
}

void tst_Hex::figures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, covered);
    QFETCH(QString, uncovered);
    QFETCH(int, uncoveredRecords);
    QFETCH(int, uncoveredBytes);
    QFETCH(QString, bytesAfter);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY2(load(hex, writeFile(dir, "fw.hex", content)), hex.LastError().c_str());
    const FlashFigures &f = hex.Figures();
    QCOMPARE(spansText(f.Covered), covered);
    QCOMPARE(spansText(f.Uncovered), uncovered);
    QCOMPARE(int(f.UncoveredRecords), uncoveredRecords);
    QCOMPARE(int(f.UncoveredBytes), uncoveredBytes);
    QStringList after;
    for (std::uint64_t n : hex.DataBytesAfter())
        after << QString::number(n);
    QCOMPARE(after.join(' '), bytesAfter);
    // Records counts every record, data or not, just as HexTotalLines does.
    QCOMPARE(f.Records, hex.HexTotalLines);
    // The last entry of the progress table is the total of data bytes.
    QCOMPARE(qint64(f.DataBytes), after.last().toLongLong());
}

void tst_Hex::refused_data()
{
    QTest::addColumn<QString>("kind"); // "file" or "missing"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message"); // after the path

    const QByteArray good = lines({LinearBase1D00, Data16, EofRecord});
    // A missing file carries the system's own text for ENOENT after "cannot open".
    QTest::newRow("missing file") << "missing" << QByteArray() << QString(": cannot open: ") + std::strerror(ENOENT);
    QTest::newRow("empty file") << "file" << QByteArray() << ": empty file, no records";
    QTest::newRow("only blank lines") << "file" << QByteArray("\n  \r\n\t\n") << ": no records, only blank lines";
    QTest::newRow("first line not a record")
        << "file" << QByteArray("garbage\n" + good) << ":1: not a HEX record (no ':' at the start)";
    QTest::newRow("foreign line in the middle")
        << "file" << lines({Data16, "hello", EofRecord}) << ":2: not a HEX record (no ':' at the start)";
    // Data16 is 43 characters, so chopping one leaves 41 digits after the ':'.
    QTest::newRow("odd number of digits")
        << "file" << lines({Data16.chopped(1), EofRecord}) << ":1: odd number of hex digits (41)";
    // Columns count from 1 with the ':' as column 1, so string index 17 is column 18.
    QTest::newRow("bad hex digit") << "file" << lines({QByteArray(Data16).replace(17, 1, "G"), EofRecord})
                                   << ":1: not a hex digit 'G' at column 18";
    // Trailing spaces are not trimmed: the space at index 43 is reported at column 44.
    QTest::newRow("trailing space") << "file" << lines({Data16 + " ", EofRecord})
                                    << ":1: not a hex digit ' ' at column 44";
    // With CR alone as the line end there is only one line, and the CR is the first character that
    // is not a digit; it is shown escaped.
    QTest::newRow("CR-only line ends") << "file" << lines({Data16, EofRecord}, "\r")
                                       << ":1: not a hex digit '\\x0D' at column 44";
    QTest::newRow("bad digit in the last pair, second digit")
        << "file" << lines({QByteArray(Data16).replace(42, 1, "g"), EofRecord}) << ":1: not a hex digit 'g' at column 43";
    QTest::newRow("bad digit in the last pair, first digit")
        << "file" << lines({QByteArray(Data16).replace(41, 1, "x"), EofRecord}) << ":1: not a hex digit 'x' at column 42";
    // A last line without a line end is checked like any other: ":00000001F" has 9 digits.
    QTest::newRow("odd number of digits on a last line without LF")
        << "file" << QByteArray(Data16 + "\n:00000001F") << ":2: odd number of hex digits (9)";
    QTest::newRow("checksum error on the last line, without LF")
        << "file" << QByteArray(lines({LinearBase1D00, Data16}) + ":00000001FE") << ":3: checksum is 0xFE, expected 0xFF";
    QTest::newRow("checksum error on the last line, CRLF")
        << "file" << lines({LinearBase1D00, Data16, ":00000001FE"}, "\r\n") << ":3: checksum is 0xFE, expected 0xFF";
    // Lower-case digits are read as the same values: the checksum is the record's own.
    QTest::newRow("lower-case digits, checksum off by one")
        << "file" << lines({Data16.toLower().chopped(2) + "79", EofRecord}) << ":1: checksum is 0x79, expected 0x78";
    // A count of 0x0F needs 1 + 2 + 1 + 15 + 1 = 20 bytes, but the 42 digits make 21.
    QTest::newRow("byte count disagreeing")
        << "file" << lines({":0F000000000102030405060708090A0B0C0D0E0F79", EofRecord})
        << ":1: byte count 0x0F needs 20 bytes, the line has 21";
    QTest::newRow("bad checksum") << "file" << QByteArray("\r\n" + Data16.chopped(2) + "79\r\n" + EofRecord)
                                  << ":2: checksum is 0x79, expected 0x78";
    // ":00000001" holds only count, address and type: 4 bytes.
    QTest::newRow("too short for a record")
        << "file" << lines({Data16, ":00000001", EofRecord}) << ":2: too short for a record (4 bytes, at least 5)";
    QTest::newRow("address record of the wrong size")
        << "file" << lines({":01000004FFFC", Data16, EofRecord}) << ":1: record type 04 needs 2 data bytes, not 1";
    // Start addresses (CS:IP and a linear one) are four bytes each.
    QTest::newRow("start segment address of the wrong size")
        << "file" << lines({Data16, record(0x03, 0, bytes({0, 0, 1})), EofRecord})
        << ":2: record type 03 needs 4 data bytes, not 3";
    QTest::newRow("start linear address of the wrong size")
        << "file" << lines({Data16, record(0x05, 0, bytes({0x9D, 0, 0x10, 0, 0})), EofRecord})
        << ":2: record type 05 needs 4 data bytes, not 5";
    QTest::newRow("start linear address of two bytes")
        << "file" << lines({Data16, record(0x05, 0, bytes({0x9D, 0})), EofRecord})
        << ":2: record type 05 needs 4 data bytes, not 2";
    // No producer writes these: the types past 05 are not Intel HEX.
    QTest::newRow("record type 06") << "file" << lines({Data16, record(0x06, 0, QByteArray()), EofRecord})
                                    << ":2: record type 06 is not Intel HEX (00 to 05)";
    QTest::newRow("record type FF") << "file"
                                    << lines({LinearBase1D00, Data16, record(0xFF, 0x1234, bytes({1, 2})), EofRecord})
                                    << ":3: record type FF is not Intel HEX (00 to 05)";
    QTest::newRow("end-of-file record with data")
        << "file" << lines({Data16, ":01000001AA54"}) << ":2: record type 01 needs 0 data bytes, not 1";
    QTest::newRow("no data record") << "file" << lines({LinearBase1D00, EofRecord}) << ": no data record";
    // A data record with no bytes does not count as data.
    QTest::newRow("data record without data") << "file" << lines({":0000000000", EofRecord}) << ": no data record";
    QTest::newRow("no end-of-file record") << "file" << lines({LinearBase1D00, Data16}) << ": no end-of-file record";
    // The message names the line of the end-of-file record that came before.
    QTest::newRow("record after end-of-file")
        << "file" << lines({Data16, EofRecord, Data16}) << ":3: record after the end-of-file record (line 2)";
    // One character past the 521 of the longest record is refused.
    QTest::newRow("line one past the longest record")
        << "file" << lines({Data16, ':' + QByteArray(521, '0'), EofRecord})
        << ":2: line too long (522 characters, at most 521)";
    // The CR of CRLF is not counted: 1 + 4999 characters make 5000.
    QTest::newRow("line far past the read buffer") << "file" << lines({':' + QByteArray(4999, '0'), EofRecord}, "\r\n")
                                                   << ":1: line too long (5000 characters, at most 521)";

    // Data, but none of it for the application flash: erasing the board for it and then
    // calling an empty range verified would be wrong.
    const QString noImageData = ": no data for the application flash (0x9D000000-0x9D4FFFFF)";
    const QByteArray a = pattern(16, 0x10);
    // Without a base record the data lies at address 0, below the image.
    QTest::newRow("data without a base record") << "file" << lines({Data16, EofRecord}) << noImageData;
    QTest::newRow("data ending just below the image")
        << "file" << lines({linearBase(0x1CFF), record(0, 0xFFF0, a), EofRecord}) << noImageData;
    QTest::newRow("data just past the image")
        << "file" << lines({linearBase(0x1D50), record(0, 0x0000, a), EofRecord}) << noImageData;
    QTest::newRow("boot flash only") << "file" << lines({linearBase(0x1FC0), record(0, 0x0000, a), EofRecord})
                                     << noImageData;
    // Segment 1D00 puts these records at 0x1D000 and 0x2CFF0, both below the image.
    QTest::newRow("segment base 1D00") << "file"
                                       << lines(
                                              {SegmentBase1D00, record(0, 0x0000, a), record(0, 0xFFF0, a), EofRecord})
                                       << noImageData;
    // The image gets only an empty record and the data goes to boot flash, so there is no image
    // data.
    QTest::newRow("only a record without data in the image")
        << "file" << lines({LinearBase1D00, ":0000000000", linearBase(0x1FC0), record(0, 0, a), EofRecord})
        << noImageData;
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
    QVERIFY(load(hex, writeFile(dir, "good.hex", lines({LinearBase1D00, Data16, EofRecord}))));
    QVERIFY(hex.IsLoaded());

    const QString path = dir.filePath("bad.hex");
    // "missing" rows write nothing, so the path does not exist.
    if (kind == "file")
        QCOMPARE(writeFile(dir, "bad.hex", content), path);

    QVERIFY(!load(hex, path));
    QCOMPARE(QString::fromStdString(hex.LastError()), path + message);
    QVERIFY(!hex.IsLoaded());
    // A refused load leaves no records, nothing to rewind and nothing uncovered, as if no good
    // file had been loaded before.
    QCOMPARE(hex.HexTotalLines, 0u);
    QCOMPARE(hex.UncoveredRecords(), 0u);
    QVERIFY(!hex.ResetHexFilePointer());
    char rec[1000];
    QCOMPARE(int(hex.GetNextHexRecord(rec, EngineBuffLen)), 0);
    UINT start = 1, len = 1;
    // A null CRC pointer is passed here; the test checks only that the length is 0.
    hex.VerifyFlash(&start, &len, nullptr);
    QCOMPARE(len, 0u);

    // A good load afterwards clears the reason.
    QVERIFY(load(hex, dir.filePath("good.hex")));
    QCOMPARE(QString::fromStdString(hex.LastError()), QString());
}

// The pass in pieces refuses what the load refuses, in the same words, wherever the
// pieces cut the lines (one character at a time included).
void tst_Hex::scanRefusesLikeTheLoad_data()
{
    // The same rows, so each refusal is checked on both paths with the same message.
    refused_data();
}

void tst_Hex::scanRefusesLikeTheLoad()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("bad.hex");
    const std::string name = QFile::encodeName(path).toStdString();
    // A missing file has no bytes to feed a HexScan, so the refusal is checked on the reader, and
    // its error is joined to the name as the load joins it.
    if (kind == "missing") {
        std::string error;
        // Accepts each piece; a missing file never gets this far.
        const auto nothing = [](const char *, std::size_t) { return true; };
        QVERIFY(!ReadFilePieces(name.c_str(), CHexManager::MAX_FILE_BYTES, 64, nothing, error));
        QCOMPARE(QString::fromStdString(name + ": " + error), path + message);
        return;
    }
    // Sizes from one character at a time up to the whole text; 44 is one Data16 line with its LF.
    for (int piece : {1, 2, 7, 44, 4096}) {
        // A fresh scan for each piece size, so no state carries over between runs.
        HexScan scan(name);
        QCOMPARE(int(scanInPieces(scan, content, piece)), int(HexScan::Outcome::Refused));
        QCOMPARE(QString::fromStdString(scan.Error()), path + message);
    }
}

// The pass in pieces takes the CRC as the records come, without an image: for records
// that ascend it has the load's figures, for records that go back it says so.
void tst_Hex::scanCountsLikeTheLoad_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ordered");

    const QByteArray a = pattern(16, 0x01), b = pattern(16, 0x20), c = pattern(3, 0x40);
    const QByteArray none;
    QTest::newRow("ascending, a 0xFF gap, CRLF")
        << lines({LinearBase1D00, record(0, 0x0000, a), record(0, 0x0020, b), EofRecord}, "\r\n") << true;
    QTest::newRow("lower-case digits, blank lines, no LF at the end")
        << QByteArray(lines({LinearBase1D00.toLower(), "", record(0, 0x0010, a).toLower(), "  ", "\r"})
                      + EofRecord.toLower())
        << true;
    // Records at 0x01 and 0x05 give a start rounded down to ImageBase and an end of 8, with no
    // bytes to add.
    QTest::newRow("start rounded down, end moved by its low bits")
        << lines({LinearBase1D00, record(0, 0x0001, c), record(0, 0x0005, c), EofRecord}) << true;
    QTest::newRow("a record without data first, below the data")
        << lines({LinearBase1D00, record(0, 0x0005, none), record(0, 0x0020, a), EofRecord}) << true;
    QTest::newRow("a record without data within the bytes taken")
        << lines({LinearBase1D00, record(0, 0x0010, a), record(0, 0x0012, none), record(0, 0x0020, b), EofRecord})
        << true;
    QTest::newRow("a record without data past the data moves the end")
        << lines({LinearBase1D00, record(0, 0x0010, a), record(0, 0x0043, none), EofRecord}) << true;
    QTest::newRow("across the image's start, records outside between")
        << lines({linearBase(0x1CFF), record(0, 0xFFF8, b), linearBase(0x1FC0), record(0, 0x0000, a),
                  LinearBase1D00, record(0, 0x0100, a), EofRecord})
        << true;
    QTest::newRow("across the image's end, clamped")
        << lines({linearBase(0x1D4F), record(0, 0xFFF0, pattern(15, 5)), record(0, 0xFFFF, c), EofRecord}) << true;
    QTest::newRow("far apart: a long 0xFF run")
        << lines({LinearBase1D00, record(0, 0x0000, a), linearBase(0x1D3F), record(0, 0x1234, b), EofRecord}) << true;
    // A record below the one before it cannot be fed into a running CRC, so the scan reports
    // Unordered.
    QTest::newRow("a record going back")
        << lines({LinearBase1D00, record(0, 0x0020, a), record(0, 0x0000, b), EofRecord}) << false;
    // Byte 0x0F is written twice: the second record overlaps the last byte of the first.
    QTest::newRow("a record overlapping the one before")
        << lines({LinearBase1D00, record(0, 0x0000, a), record(0, 0x000F, c), EofRecord}) << false;
    // An empty record below the range already taken also counts as going back.
    QTest::newRow("a record without data below the range's start")
        << lines({LinearBase1D00, record(0, 0x0010, a), record(0, 0x0004, none), EofRecord}) << false;
}

void tst_Hex::scanCountsLikeTheLoad()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ordered);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager hex;
    QVERIFY2(load(hex, writeFile(dir, "fw.hex", content)), hex.LastError().c_str());
    const FlashFigures &loaded = hex.Figures();
    for (int piece : {1, 3, 44, 4096}) {
        // The name given to the scan is only text here; it is never opened.
        HexScan scan("fw.hex");
        QCOMPARE(int(scanInPieces(scan, content, piece)),
                 int(ordered ? HexScan::Outcome::Good : HexScan::Outcome::Unordered));
        // An unordered scan has no figures to compare.
        if (!ordered)
            continue;
        QCOMPARE(figuresText(scan.Figures()), figuresText(loaded));
    }
}

// The load in pieces refuses what the whole load refuses, in the same words, wherever
// the pieces cut the lines, and leaves nothing loaded and nothing in the image.
void tst_Hex::pieceLoadRefusesLikeTheLoad_data()
{
    refused_data();
}

void tst_Hex::pieceLoadRefusesLikeTheLoad()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // A missing file has no content to feed, so those rows are skipped.
    if (kind == "missing")
        QSKIP("nothing to feed: the read refuses it, as scanRefusesLikeTheLoad shows");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("bad.hex");
    const std::string name = QFile::encodeName(path).toStdString();
    // One manager is reused for every piece size, so each refused load must leave it as empty as a
    // new one.
    CHexManager hex;
    for (int piece : {1, 7, 4096}) {
        // Filling the image with 0x5A shows that a refused piece load leaves the image all 0xFF.
        std::memset(VirtualFlash, 0x5A, ImageSize);
        QVERIFY(!loadInPieces(hex, name, content, piece));
        QCOMPARE(QString::fromStdString(hex.LastError()), path + message);
        QVERIFY(!hex.IsLoaded());
        QCOMPARE(image(), QByteArray(ImageSize, char(0xFF)));
    }
}

// The load in pieces holds what the whole load holds: the figures, every record handed
// out, the progress table and the image, records that go back or overlap included; and
// not the text.
void tst_Hex::pieceLoadHoldsWhatTheLoadHolds_data()
{
    scanCountsLikeTheLoad_data();
}

void tst_Hex::pieceLoadHoldsWhatTheLoadHolds()
{
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CHexManager whole;
    QVERIFY2(load(whole, writeFile(dir, "fw.hex", content)), whole.LastError().c_str());
    // The whole load needs PlaceImage to fill VirtualFlash. The piece loads are compared with that
    // image with no such call, so FinishPieces has already placed their image.
    whole.PlaceImage();
    const QByteArray wholeImage = image();
    // Each piece load starts from a new manager, and the image it leaves replaces the last one in
    // VirtualFlash.
    for (int piece : {1, 3, 44, 4096}) {
        CHexManager pieces;
        QVERIFY2(loadInPieces(pieces, "fw.hex", content, piece), pieces.LastError().c_str());
        QCOMPARE(image(), wholeImage);
        QCOMPARE(figuresText(pieces.Figures()), figuresText(whole.Figures()));
        QCOMPARE(pieces.HexTotalLines, whole.HexTotalLines);
        QCOMPARE(handedOut(pieces), handedOut(whole));
        QVERIFY(pieces.DataBytesAfter() == whole.DataBytesAfter());
        // The piece load keeps no copy of the text, only what it derived from it.
        QCOMPARE(pieces.LoadedBytes().Size, std::size_t(0));
    }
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
        << "objcopy" << QStringList{"-I", "binary", "-O", "ihex", "--change-addresses", "0x1D000000", "%BIN", "%HEX"}
        << false << 16 << true;
    // srec_cat writes the HEX text to standard output; the test sends that output into the file.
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
    // 0x10800 bytes runs past the first 64 KiB, so the producers must write a second linear base
    // record.
    const QByteArray firmware = pattern(0x10800, 0x21);
    const QString bin = writeFile(dir, "fw.bin", firmware);
    QVERIFY(!bin.isEmpty());
    const QString hexPath = dir.filePath("fw.hex");
    // Fills the placeholders with the real paths.
    arguments.replaceInStrings("%BIN", bin).replaceInStrings("%HEX", hexPath);

    QProcess producer;
    if (toStdout)
        producer.setStandardOutputFile(hexPath);
    producer.start(exe, arguments);
    // Waits up to 60 seconds. A failure message carries the process error or the producer's
    // standard error.
    QVERIFY2(producer.waitForFinished(60000), qPrintable(producer.errorString()));
    QVERIFY2(producer.exitStatus() == QProcess::NormalExit && producer.exitCode() == 0,
             producer.readAllStandardError().constData());

    QFile file(hexPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // With CRLF there is a CR for each LF; with LF there is no CR at all.
    QCOMPARE(text.contains("\r\n"), crlf);
    QCOMPARE(text.count('\r'), crlf ? text.count('\n') : 0);
    UINT recordLines = 0;
    int fullDataRecords = 0;
    // The record prefix ":10" for 16 bytes or ":20" for 32; base and end-of-file records begin
    // ":02" and ":00" and are not counted.
    const QByteArray fullPrefix = ':' + QByteArray::number(recordSize, 16).toUpper().rightJustified(2, '0');
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            ++recordLines;
        if (line.startsWith(fullPrefix))
            ++fullDataRecords;
    }
    // 0x10800 divides evenly by 16 and by 32, giving 4224 or 2112 full records.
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
    // Stopping one past recordLines keeps a hand-out that never returns 0 from looping forever.
    while (handedOut <= recordLines && (n = hex.GetNextHexRecord(rec, EngineBuffLen)) != 0) {
        ++handedOut;
        last = QByteArray(rec, n);
    }
    QCOMPARE(handedOut, recordLines);
    // The last record handed out is the end-of-file record.
    QCOMPARE(last, QByteArray::fromHex(EofRecord.mid(1)));
}

// Runs `program` with `arguments` (%BIN, %HEX replaced), its standard output into hexPath
// when toStdout; empty when it ran well, otherwise why not.
QString produce(const QString &program, QStringList arguments, bool toStdout, const QString &bin,
                const QString &hexPath)
{
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty())
        return program + " is not installed";
    arguments.replaceInStrings("%BIN", bin).replaceInStrings("%HEX", hexPath);
    QProcess producer;
    if (toStdout)
        producer.setStandardOutputFile(hexPath);
    producer.start(exe, arguments);
    // After 60 seconds without an end, the process error string is returned.
    if (!producer.waitForFinished(60000))
        return producer.errorString();
    if (producer.exitStatus() != QProcess::NormalExit || producer.exitCode() != 0)
        return QString::fromLocal8Bit(producer.readAllStandardError());
    return {};
}

// Real producers' files whose data all lies outside the application flash: refused at
// load, before anything could be erased or sent.
void tst_Hex::producedOutsideTheImage_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("recordType"); // a record type the file must hold

    // objcopy arguments that move the data to the given address.
    const auto objcopyAt = [](const char *address) {
        return QStringList{"-I", "binary", "-O", "ihex", "--change-addresses", address, "%BIN", "%HEX"};
    };
    QTest::newRow("objcopy, below the image (0x08000000)") << "objcopy" << objcopyAt("0x08000000") << QByteArray("04");
    QTest::newRow("objcopy, just above the image (0x1D500000)")
        << "objcopy" << objcopyAt("0x1D500000") << QByteArray("04");
    QTest::newRow("objcopy, boot flash only (0x1FC00000)") << "objcopy" << objcopyAt("0x1FC00000") << QByteArray("04");
    // Three address bytes make srec_cat write segment records (02): 0x10000 is segment 1000.
    QTest::newRow("srec_cat, segment-addressed (0x10000)")
        << "srec_cat" << QStringList{"%BIN", "-binary", "-offset", "0x10000", "-o", "-", "-intel", "-address-length=3"}
        << QByteArray("02");
}

void tst_Hex::producedOutsideTheImage()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, recordType);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = writeFile(dir, "fw.bin", pattern(0x1100, 0x33));
    QVERIFY(!bin.isEmpty());
    const QString hexPath = dir.filePath("fw.hex");
    // Only srec_cat writes to standard output here.
    const QString failed = produce(program, arguments, program == "srec_cat", bin, hexPath);
    // A missing program skips the row; any other failure fails it.
    if (failed.endsWith("is not installed"))
        QSKIP(qPrintable(failed));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QFile file(hexPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Checks that the file really uses the expected addressing, so the refusal comes from that
    // addressing and not from some other content.
    QVERIFY2(file.readAll().contains(":020000" + recordType), "the producer did not address as expected");

    CHexManager hex;
    QVERIFY(!load(hex, hexPath));
    QCOMPARE(QString::fromStdString(hex.LastError()),
             hexPath + ": no data for the application flash (0x9D000000-0x9D4FFFFF)");
    QVERIFY(!hex.IsLoaded());
}

// srec_cat writes a record across a 64 KiB boundary, here 0x9D000000: 16 of its bytes
// lie below the image and are sent but not covered; the rest is the image's start.
void tst_Hex::producedAcrossTheImageStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 0x1010 bytes at 0x9CFFFFF0: 16 bytes below the image, then 0x1000 inside it.
    const QByteArray firmware = pattern(0x1010, 0x5A);
    const QString bin = writeFile(dir, "fw.bin", firmware);
    QVERIFY(!bin.isEmpty());
    const QString hexPath = dir.filePath("fw.hex");
    const QString failed = produce(
        "srec_cat", {"%BIN", "-binary", "-offset", "0x1CFFFFF0", "-o", "-", "-intel", "-obs=32"}, true, bin, hexPath);
    if (failed.endsWith("is not installed"))
        QSKIP(qPrintable(failed));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QFile file(hexPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The first lines must be base 1CFF and a 32-byte record at FFF0, which straddles the image's
    // start.
    QVERIFY2(text.startsWith(":020000041CFFDF\n:20FFF000"), "srec_cat did not write a record across 0x9D000000");

    CHexManager hex;
    QVERIFY2(load(hex, hexPath), hex.LastError().c_str());
    QCOMPARE(int(hex.UncoveredRecords()), 1);
    QCOMPARE(int(hex.UncoveredBytes()), 16);
    QCOMPARE(spansText(hex.Figures().Uncovered), QString("9CFFFFF0+16"));
    QCOMPARE(spansText(hex.Figures().Covered), QString("9D000000+4096"));
    UINT start = 0, len = 0;
    USHORT crc = 0;
    hex.VerifyFlash(&start, &len, &crc);
    QCOMPARE(start, ImageBase);
    QCOMPARE(len, 0x1000u);
    // The CRC covers only the bytes from ImageBase on, so the first 16 are left out.
    QCOMPARE(crc, crcOf(firmware.mid(16)));
    QVERIFY(image() == imageWith(ImageBase, firmware.mid(16)));
}

// What is not a regular file, or is far larger than a HEX file for the image can be, is
// refused at once: none of these may block or be read through.
void tst_Hex::notAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // after the path

    QTest::newRow("directory") << "directory"
                               << ": not a regular file (a directory)";
    QTest::newRow("FIFO without a writer") << "fifo"
                                           << ": not a regular file (a FIFO)";
    QTest::newRow("/dev/zero") << "zero"
                               << ": not a regular file (a character device)";
    QTest::newRow("sparse file one byte over 64 MiB")
        << "large"
        << ": too large for a HEX file of the application flash (67108865 bytes, at most 67108864)";
    // Exactly the limit is not too large: it is read, and its zeros are no record.
    QTest::newRow("sparse file of exactly 64 MiB") << "limit"
                                                   << ":1: line too long (67108864 characters, at most 521)";
}

void tst_Hex::notAFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(kind);
    if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir(kind));
    } else if (kind == "fifo") {
        QVERIFY2(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0, std::strerror(errno));
    } else if (kind == "zero") {
        path = "/dev/zero";
    } else {
        QFile large(path);
        QVERIFY(large.open(QIODevice::WriteOnly));
        // resize extends the file without writing data, to exactly the limit or one byte over it.
        QVERIFY(large.resize(qint64(CHexManager::MAX_FILE_BYTES) + (kind == "large" ? 1 : 0)));
    }

    CHexManager hex;
    // The load runs on its own thread, so a load that blocks shows up as a timeout instead of
    // hanging the test.
    auto loading = std::async(std::launch::async, [&] { return load(hex, path); });
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Stuck on the FIFO: a writer that goes away at once lets the load end.
        QFile writer(path);
        if (kind == "fifo")
            writer.open(QIODevice::WriteOnly);
        writer.close();
        loading.wait();
        // `loading.wait()` above must finish first: the lambda holds `hex` and `path` by
        // reference, and they must outlive the thread.
        QFAIL("the load blocked");
    }
    QVERIFY(!loading.get());
    QCOMPARE(QString::fromStdString(hex.LastError()), path + message);
    QVERIFY(!hex.IsLoaded());
    QCOMPARE(hex.HexTotalLines, 0u);
}

// The size limit itself, with a small one: a file of exactly the limit is read whole,
// one byte more is refused unread.
void tst_Hex::sizeLimit_data()
{
    QTest::addColumn<int>("over"); // bytes over the limit
    QTest::addColumn<QString>("error");

    QTest::newRow("exactly the limit") << 0 << QString();
    QTest::newRow("one byte over it") << 1
                                      << "too large for a HEX file of the application flash (44 bytes, at most 43)";
}

void tst_Hex::sizeLimit()
{
    QFETCH(int, over);
    QFETCH(QString, error);

    // Data16 and its LF are 44 bytes. left(43) is Data16 alone, exactly the limit; left(44) adds
    // the LF and is one byte over.
    const QByteArray content = lines({Data16, EofRecord}).left(43 + over);
    QCOMPARE(content.size(), 43 + over);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeFile(dir, "fw.hex", content);
    FileBytes bytes;
    std::string why;
    // The limit of 43 is passed in directly, so the test needs no large file.
    const bool read = ReadFileSnapshot(QFile::encodeName(path).constData(), 43, bytes, why);
    QCOMPARE(QString::fromStdString(why), error);
    QCOMPARE(read, error.isEmpty());
    // A refused read leaves `bytes` empty; a good read holds the whole file.
    QCOMPARE(QByteArray(bytes.Data.get(), int(bytes.Size)), read ? content : QByteArray());
}

// The file is read once, at load: whatever happens to it afterwards, the records handed
// out and the image verified are those of the file as it was validated.
void tst_Hex::snapshot_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("records appended after the end-of-file record") << "append";
    QTest::newRow("rewritten with other data") << "rewrite";
    QTest::newRow("truncated to nothing") << "truncate";
    QTest::newRow("removed") << "remove";
}

void tst_Hex::snapshot()
{
    QFETCH(QString, change);

    const QByteArray a = pattern(32, 0x51);
    const QByteArray first =
        lines({LinearBase1D00, record(0, 0x0000, a.left(16)), record(0, 0x0010, a.mid(16)), EofRecord});
    const QByteArray other = lines({LinearBase1D00, record(0, 0x0000, pattern(16, 0x99)), EofRecord});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeFile(dir, "fw.hex", first);
    CHexManager hex;
    QVERIFY2(load(hex, path), hex.LastError().c_str());
    QVERIFY(hex.ResetHexFilePointer());
    char rec[1000];
    // One record is handed out before the change, so the change falls in the middle of the
    // hand-out.
    QCOMPARE(QByteArray(rec, hex.GetNextHexRecord(rec, EngineBuffLen)), binary(LinearBase1D00));

    // Changed in the middle of the hand-out, as a run would see it.
    QFile file(path);
    if (change == "append") {
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write(lines({record(0, 0x0100, pattern(16, 0x77)), EofRecord})) > 0);
    } else if (change == "rewrite") {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(other + other) > 0);
    } else if (change == "truncate") {
        QVERIFY(file.resize(0));
    } else {
        QVERIFY(file.remove());
    }
    file.close();

    // The record already handed out is counted first, then everything after it.
    QList<QByteArray> handedOut{binary(LinearBase1D00)};
    while (const USHORT n = hex.GetNextHexRecord(rec, EngineBuffLen))
        handedOut << QByteArray(rec, n);
    QCOMPARE(handedOut, (QList<QByteArray>{binary(LinearBase1D00), binary(record(0, 0x0000, a.left(16))),
                                           binary(record(0, 0x0010, a.mid(16))), binary(EofRecord)}));
    // Four records, the count of the file as it was loaded, whatever the change did.
    QCOMPARE(hex.HexCurrLineNo, 4u);

    UINT start = 0, len = 0;
    USHORT crc = 0;
    hex.VerifyFlash(&start, &len, &crc);
    QCOMPARE(start, ImageBase);
    QCOMPARE(len, 32u);
    QCOMPARE(crc, crcOf(a));
    QVERIFY(image() == imageWith(ImageBase, a));
}

// The path reaches the OS as the bytes it is, whether or not they are valid UTF-8.
void tst_Hex::nameNotUtf8()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The bytes FF FE are not valid UTF-8, so a name decoded as text would not match the file.
    const QByteArray path = QFile::encodeName(dir.path()) + "/fw-\xFF\xFE.hex";
    const QByteArray content = lines({LinearBase1D00, Data16, EofRecord});
    // The file is written with fopen so the bytes reach the OS as they are.
    std::FILE *f = std::fopen(path.constData(), "wb");
    QVERIFY(f);
    QCOMPARE(std::fwrite(content.constData(), 1, size_t(content.size()), f), size_t(content.size()));
    QCOMPARE(std::fclose(f), 0);

    // QTemporaryDir cannot remove a name it cannot decode.
    struct Remove
    {
        // Holds the path by reference. The destructor removes the file when the test returns, also
        // when a QVERIFY returns early.
        const QByteArray &path;
        ~Remove() { std::remove(path.constData()); }
    } remove{path};

    CHexManager hex;
    QVERIFY2(hex.LoadHexFile(path.constData()), hex.LastError().c_str());
    QCOMPARE(hex.HexTotalLines, 3u);
    // A second name that is not valid UTF-8 and does not exist. The error must repeat its bytes as
    // they are.
    const QByteArray missing = path.chopped(4) + "\xFD.hex";
    QVERIFY(!hex.LoadHexFile(missing.constData()));
    QCOMPARE(QByteArray::fromStdString(hex.LastError()),
             missing + ": cannot open: " + QByteArray(std::strerror(ENOENT)));
}

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_Hex)
#include "tst_hex.moc"
