// A board's own image: a file from srec_cat with a serial number's bytes placed, set
// beside srec_cat's own image of the same bytes in the same file (-exclude, -generate
// -constant-l-e), both loaded as the engine loads them: the same image, range and CRCs,
// and the file's other lines as they were. And the placements and serials refused.

#include "Firmware.h"

#include "FlashLayout.h"
#include "Hex.h"
#include "SerialImage.h"
#include "SerialPlacement.h"
#include "Verification.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// Clearing the top bit turns a device address into the form a HEX file may write, e.g. 0x9D000104
// & 0x7FFFFFFF = 0x1D000104.
constexpr quint32 PHYSICAL = 0x7FFFFFFF; // mask from a device address to its physical one

// An empty array means the file could not be opened. boardImage checks for that before it uses the
// text.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FileBytes Bytes(const QByteArray &text)
{
    FileBytes bytes;
    // One byte more than the text is allocated, but Size counts only the text's own bytes.
    bytes.Data.reset(new char[std::size_t(text.size()) + 1]);
    std::memcpy(bytes.Data.get(), text.constData(), std::size_t(text.size()));
    bytes.Size = std::size_t(text.size());
    return bytes;
}

// A text loaded as the engine loads a file: the image of its range, its figures, its
// CRC plan and the records it hands out.
struct Loaded
{
    // Stays empty on success. On failure Load returns at once, and every other field keeps its
    // default.
    std::string error;
    QByteArray image;
    FlashFigures figures;
    CrcPlan plan;
    QList<QByteArray> records;
};

// Loads through a fresh CHexManager each time, so an image, its figures, its plan and its records
// are read before the next load can replace what VirtualFlash holds.
Loaded Load(const QByteArray &text)
{
    Loaded loaded;
    auto hex = std::make_unique<CHexManager>();
    if (!hex->LoadHexSnapshot(Bytes(text), "board")) {
        loaded.error = hex->LastError();
        return loaded;
    }
    loaded.figures = hex->Figures();
    loaded.plan = FileCrcPlan(*hex, DEFAULT_CRC_SLICES);
    // Outside the range the image is erased: no data record reaches there.
    loaded.image = QByteArray(reinterpret_cast<const char *>(VirtualFlash) + (loaded.figures.Start - FLASH_IMAGE_BASE),
                              int(loaded.figures.Length));
    // The record loop reads from the manager's current position, so it is rewound first to hand
    // out every record from the start.
    hex->ResetHexFilePointer();
    char record[HEX_LINE_BUFFER];
    // The loop stops at the first call that returns a length of 0. Each record is kept as exactly
    // the n bytes it returned.
    for (USHORT n; (n = hex->GetNextHexRecord(record, sizeof record)) > 0;)
        loaded.records << QByteArray(record, n);
    return loaded;
}

// Lower-case hex with no padding, e.g. 0x100 gives "0x100". srec_cat is given its offsets and
// ranges in this form.
QString Hex32(quint64 value)
{
    return "0x" + QString::number(value, 16);
}

// Turns a plan into one string so that QCOMPARE prints both sides readably on a mismatch. CRCs are
// zero-padded to four hex digits, e.g. 0x3f gives "003f".
QString Ranges(const CrcPlan &plan)
{
    QStringList parts{QString("whole %1+%2 crc %3")
                          .arg(Hex32(plan.whole.start))
                          .arg(plan.whole.length)
                          .arg(plan.whole.crc, 4, 16, QChar('0'))};
    for (const FlashRange &s : plan.slices)
        parts << QString("%1+%2 crc %3").arg(Hex32(s.start)).arg(s.length).arg(s.crc, 4, 16, QChar('0'));
    return parts.join(", ");
}

// Lines of `board` that are not `file`'s: each file line must be there, in order, as it
// was or as a data record of the same length, address and type (changed); the rest
// were added. False when a file line is missing.
bool Align(const QByteArray &file, const QByteArray &board, int &changed, int &added, QString &why)
{
    const QList<QByteArray> from = file.split('\n');
    const QList<QByteArray> to = board.split('\n');
    changed = added = 0;
    int i = 0;
    for (const QByteArray &line : to) {
        if (i < from.size() && line == from[i]) {
            ++i;
        } else if (i < from.size() && line.size() == from[i].size() && line.left(9) == from[i].left(9)
                   && from[i].mid(7, 2) == "00") {
            // A line of the same length whose first nine characters (colon, length, address, type)
            // match and whose type is 00 is taken as the file's data record with other bytes.
            ++changed;
            ++i;
        } else {
            // Matching is greedy and in order, so a board line that matches neither the current
            // file line nor its changed form is counted as added.
            ++added;
        }
    }
    // Lines are split on '\n' alone, so CRLF lines keep their '\r' on both sides and still compare
    // equal.
    if (i != from.size()) {
        why = "line " + QString::number(i + 1) + " of the file is not in the board's text: " + from.value(i);
        return false;
    }
    return true;
}

} // namespace

// initTestCase builds the two fixtures once. The data-driven slots then look them up by name in
// fixtures.
class tst_Serial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boardImage_data();
    void boardImage();
    void refusedPlacement_data();
    void refusedPlacement();
    void refusedSerial_data();
    void refusedSerial();

private:
    // Holds the fixture files and the expected.hex that each boardImage pass rewrites. They last
    // as long as the test object.
    QTemporaryDir dir;
    QMap<QString, QString> fixtures; // name: path
};

// Two blocks with a gap between them, 16-byte records: [0x100, 0x200) and [0x280, 0x300)
// from the flash's start, as srec_cat writes them at physical addresses (LF) and at
// device addresses (CRLF).
void tst_Serial::initTestCase()
{
    // Without a usable temporary directory, no fixture can be written and every later slot would
    // fail.
    QVERIFY(dir.isValid());
    const QString low = dir.filePath("low.bin");
    const QString high = dir.filePath("high.bin");
    QFile lowFile(low), highFile(high);
    // Writing fewer bytes than asked fails here rather than leaving a shorter block that would
    // move the gap.
    QVERIFY(lowFile.open(QIODevice::WriteOnly) && lowFile.write(FirmwareBytes(0x100, 1)) == 0x100);
    QVERIFY(highFile.open(QIODevice::WriteOnly) && highFile.write(FirmwareBytes(0x80, 2)) == 0x80);
    lowFile.close();
    highFile.close();
    // The physical kind masks the base through PHYSICAL. The device kind keeps it whole and asks
    // srec_cat for CRLF endings.
    const struct
    {
        const char *name;
        quint32 flash;
        QStringList extra;
    } kinds[] = {{"physical, LF", FLASH_IMAGE_BASE & PHYSICAL, {}},
                 {"device, CRLF", FLASH_IMAGE_BASE, {"-line-termination=crlf"}}};
    for (const auto &kind : kinds) {
        // Runs of non-word characters become one underscore, e.g. "physical, LF" gives
        // physical_LF.hex.
        const QString path = dir.filePath(QString(kind.name).replace(QRegularExpression("\\W+"), "_") + ".hex");
        QString error;
        // The offsets put low.bin at flash+0x100 and high.bin at flash+0x280. -obs=16 keeps each
        // data record to 16 bytes.
        QVERIFY2(RunTool("srec_cat",
                         QStringList{low, "-binary", "-offset", Hex32(kind.flash + 0x100), high, "-binary", "-offset",
                                     Hex32(kind.flash + 0x280), "-o", path, "-intel", "-obs=16"}
                             + kind.extra,
                         &error),
                 qPrintable(error));
        fixtures[kind.name] = path;
    }
}

// The rows take the flash as starting at 0x9D000000, as the refusal messages give it. With 16-byte
// records, 0x9D00010E..0x9D000111 falls in the records at 0x100 and 0x110, so two are changed.
void tst_Serial::boardImage_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<int>("changed"); // the file's records with serial bytes
    QTest::addColumn<int>("added");   // records the file has not

    const QString p = "physical, LF";
    const QString d = "device, CRLF";
    QTest::newRow("inside one record") << p << "0x9D000104" << 4 << quint64(0x04030201) << 1 << 0;
    QTest::newRow("across two records") << p << "0x9D00010E" << 4 << quint64(0xA1B2C3D4) << 2 << 0;
    QTest::newRow("a record's last bytes") << p << "0x9D00011C" << 4 << quint64(0xDEADBEEF) << 1 << 0;
    QTest::newRow("a record's first bytes") << p << "0x9D000120" << 4 << quint64(0x11223344) << 1 << 0;
    // A physical address names the same bytes as its device form, 0x1D000104 and 0x9D000104 alike.
    QTest::newRow("the physical address") << p << "0x1D000104" << 4 << quint64(0x55667788) << 1 << 0;
    // 2634023172 is 0x9D000104 written in decimal.
    QTest::newRow("a decimal address") << p << "2634023172" << 2 << quint64(0xBEEF) << 1 << 0;
    // [0x200, 0x280) holds no data, so the serial needs a record of its own and changes none.
    QTest::newRow("in a gap inside the range") << p << "0x9D000240" << 4 << quint64(0x01020304) << 0 << 1;
    QTest::newRow("half in a record, half in the gap") << p << "0x9D0001FE" << 4 << quint64(0x99AABBCC) << 1 << 1;
    QTest::newRow("half in the gap, half in the record after it")
        << p << "0x9D00027E" << 4 << quint64(0x5A6B7C8D) << 1 << 1;
    QTest::newRow("before the range") << p << "0x9D000010" << 4 << quint64(0x0A0B0C0D) << 0 << 1;
    QTest::newRow("after the range, one byte") << p << "0x9D000301" << 1 << quint64(0x7E) << 0 << 1;
    // Bytes equal to erased flash are still written as a record, so the row counts one added
    // record.
    QTest::newRow("after the range, all erased bytes") << p << "0x9D000400" << 4 << quint64(0xFFFFFFFF) << 0 << 1;
    // Rows in another 64 KiB expect more added records than one data record. The extra ones are
    // checked below as type 04 address records.
    QTest::newRow("in another 64 KiB") << p << "0x9D020000" << 4 << quint64(0x12345678) << 0 << 2;
    QTest::newRow("across a 64 KiB boundary") << p << "0x9D00FFFE" << 4 << quint64(0x87654321) << 0 << 3;
    QTest::newRow("the last bytes of the flash, 8 bytes")
        << p << "0x9D4FFFF8" << 8 << quint64(0x8877665544332211ull) << 0 << 2;
    QTest::newRow("one byte") << p << "0x9D000105" << 1 << quint64(0xFF) << 1 << 0;
    QTest::newRow("eight bytes across two records")
        << p << "0x9D00011C" << 8 << quint64(0xF1E2D3C4B5A69788ull) << 2 << 0;
    QTest::newRow("eight zero bytes") << p << "0x9D000140" << 8 << quint64(0) << 1 << 0;
    QTest::newRow("device addresses: inside a record") << d << "0x9D000288" << 4 << quint64(0xCAFEF00D) << 1 << 0;
    QTest::newRow("device addresses: in the gap") << d << "0x1D000200" << 3 << quint64(0xABCDEF) << 0 << 1;
    QTest::newRow("device addresses: in another 64 KiB")
        << d << "0x9D4F0000" << 8 << quint64(0x0102030405060708ull) << 0 << 2;
}

// Makes the image once per row, then checks two serials against srec_cat's own placement of the
// same bytes.
void tst_Serial::boardImage()
{
    QFETCH(QString, fixture);
    QFETCH(QString, at);
    QFETCH(int, bytes);
    QFETCH(quint64, serial);
    QFETCH(int, changed);
    QFETCH(int, added);

    // An unreadable fixture gives an empty text, caught here before Make sees it.
    const QByteArray file = ReadAll(fixtures[fixture]);
    QVERIFY(!file.isEmpty());
    SerialPlacement placement;
    // An empty string means the placement was accepted. Otherwise it is the refusal message, shown
    // on failure.
    const std::string refused = ReadSerialPlacement(at.toStdString(), std::to_string(bytes), placement);
    QVERIFY2(refused.empty(), refused.c_str());
    std::string error;
    const std::optional<SerialImage> made = SerialImage::Make(
        std::string_view(file.constData(), std::size_t(file.size())), "fw", placement, DEFAULT_CRC_SLICES, error);
    QVERIFY2(made, error.c_str());
    const Loaded original = Load(file);
    QVERIFY2(original.error.empty(), original.error.c_str());
    QCOMPARE(int(made->ChangedRecords()), changed);
    QCOMPARE(int(made->AddedRecords()), added);

    // The serial and another that differs in every byte, from one image made once.
    for (const quint64 value : {serial, serial ^ LargestSerial(unsigned(bytes))}) {
        const std::optional<FileBytes> text = made->Text(value, error);
        QVERIFY2(text, error.c_str());
        const QByteArray board(text->Data.get(), int(text->Size));

        // srec_cat's: the file's bytes there left out, the serial's written little-endian,
        // at the address the file writes (physical or device).
        const quint64 address = fixture.startsWith("physical") ? (placement.address & PHYSICAL) : placement.address;
        // -exclude drops the file's own bytes in [address, address+bytes) so that the generated
        // constants can take their place.
        QStringList arguments{fixtures[fixture], "-intel", "-exclude", Hex32(address), Hex32(address + bytes)};
        // The serial is generated in chunks of at most four bytes, each value masked to 32 bits.
        // For 8 bytes this gives chunks at +0 and +4, the second holding value >> 32. For 3 bytes
        // it is one chunk of 3.
        for (int done = 0; done < bytes; done += 4) {
            const int n = qMin(4, bytes - done);
            arguments << "-generate" << Hex32(address + done) << Hex32(address + done + n) << "-constant-l-e"
                      << QString::number((value >> (8 * done)) & 0xFFFFFFFFu) << QString::number(n);
        }
        const QString expectedPath = dir.filePath("expected.hex");
        arguments << "-o" << expectedPath << "-intel";
        QString toolError;
        QVERIFY2(RunTool("srec_cat", arguments, &toolError), qPrintable(toolError));

        // The two texts are compared as loaded, not as text, since srec_cat lays out its records
        // in its own way.
        const Loaded expected = Load(ReadAll(expectedPath));
        QVERIFY2(expected.error.empty(), expected.error.c_str());
        const Loaded got = Load(board);
        QVERIFY2(got.error.empty(), got.error.c_str());
        QCOMPARE(got.figures.Start, expected.figures.Start);
        QCOMPARE(got.figures.Length, expected.figures.Length);
        // The image covers only [Start, Start+Length), which the comparisons just above require to
        // be equal on both sides.
        QVERIFY2(got.image == expected.image, "the flash images differ");
        QCOMPARE(got.figures.Crc, expected.figures.Crc);
        QCOMPARE(got.figures.DataBytes, expected.figures.DataBytes);

        // The plan comes from the image made once, without loading the board's text.
        const std::optional<CrcPlan> plan = made->Plan(value, error);
        QVERIFY2(plan, error.c_str());
        // Comparing the formatted strings checks the whole range and every slice with its CRC in
        // one comparison.
        QCOMPARE(Ranges(*plan), Ranges(expected.plan));
        QCOMPARE(made->Figures().Start, expected.figures.Start);
        QCOMPARE(made->Figures().Length, expected.figures.Length);
        // Only the record count is checked against the board's loaded figures.
        QCOMPARE(made->Figures().Records, got.figures.Records);

        // The records handed out: the file's, except those the image names as its own.
        const QList<QByteArray> &fileRecords = original.records;
        const QList<QByteArray> &boardRecords = got.records;
        const std::vector<SerialImage::OwnRecord> own = made->OwnRecords();
        // Every changed or added record must be named as the image's own, and no other.
        QCOMPARE(int(own.size()), changed + added);
        // Changed records replace the file's in place, so only the added ones lengthen the list.
        QCOMPARE(boardRecords.size(), fileRecords.size() + added);
        auto next = own.begin();
        int from = 0;
        // Walks the board's records and the file's side by side, skipping added ones. OwnRecords
        // must be in rising index order, or next would stop advancing and the check after the loop
        // fails.
        for (int i = 0; i < boardRecords.size(); ++i) {
            const bool isOwn = next != own.end() && int(next->index) == i;
            const bool isAdded = isOwn && next->added;
            if (isOwn)
                ++next;
            if (isAdded)
                continue;
            const QByteArray &mine = boardRecords[i];
            const QByteArray &theirs = fileRecords.value(from++);
            // A changed record keeps the file's length, address and type, the first four bytes of
            // the record as handed out. Only its data may differ.
            if (isOwn)
                QVERIFY2(mine.size() == theirs.size() && mine.left(4) == theirs.left(4),
                         qPrintable(QString("record %1 is not the file's record with other data").arg(i)));
            else
                QVERIFY2(mine == theirs, qPrintable(QString("record %1 is not the file's").arg(i)));
        }
        // Every own record must have been met at its index, and every file record used exactly
        // once.
        QVERIFY(next == own.end());
        QCOMPARE(from, fileRecords.size());

        int changedLines = 0, addedLines = 0;
        QString why;
        // The same check on the text itself: the file's lines in order, with the counts made from
        // the records.
        QVERIFY2(Align(file, board, changedLines, addedLines, why), qPrintable(why));
        QCOMPARE(changedLines, changed);
        QCOMPARE(addedLines, added);
        // New address records write addresses as the file does (physical or device).
        for (const QByteArray &record : boardRecords) {
            // Records are handed out as bytes: length, two address bytes, type, then data. A type
            // 04 record's first data byte has its top bit set for device addresses, e.g. 0x9D, and
            // clear for physical ones, e.g. 0x1D.
            if (record.at(3) == 0x04)
                QCOMPARE(bool(record.at(4) & 0x80), !fixture.startsWith("physical"));
        }
        // New lines end as the file's do.
        QCOMPARE(board.count("\r\n"), file.count("\r\n") == 0 ? 0 : board.count('\n'));
    }
}

void tst_Serial::refusedPlacement_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("bytes"); // null: not given
    QTest::addColumn<QString>("message");

    // The message names both the device range and its physical form, 0x1D000000-0x1D4FFFFF.
    const QString notInFlash = ": not in the application flash (0x9D000000-0x9D4FFFFF, or 0x1D000000-0x1D4FFFFF as HEX "
                               "files write it)";
    // A null byte count means none was given. The straddling row shows that this is read as 4
    // bytes.
    QTest::newRow("past the flash") << "0x9D500000" << QString() << "--serial-at 0x9D500000" + notInFlash;
    QTest::newRow("before the flash") << "0x9CFFFFFF"
                                      << "1"
                                      << "--serial-at 0x9CFFFFFF" + notInFlash;
    QTest::newRow("the uncached segment") << "0xBD000000"
                                          << "4"
                                          << "--serial-at 0xBD000000" + notInFlash;
    QTest::newRow("physical, past the flash") << "0x1D500000"
                                              << "4"
                                              << "--serial-at 0x1D500000" + notInFlash;
    // 0x9D4FFFFE plus 4 bytes reaches 0x9D500001, past the last flash byte at 0x9D4FFFFF.
    QTest::newRow("straddling the flash's end")
        << "0x9D4FFFFE" << QString()
        << "--serial-at 0x9D4FFFFE: 4 bytes from there (--serial-bytes 4) run past the end of the application flash "
           "at 0x9D4FFFFF";
    // Here the last byte is 0x1D4FFFF9 + 7 = 0x1D500000. The end is still reported as a device
    // address.
    QTest::newRow("8 bytes straddling the end, physical")
        << "0x1D4FFFF9"
        << "8"
        << "--serial-at 0x1D4FFFF9: 8 bytes from there (--serial-bytes 8) run past the end of the application flash "
           "at 0x9D4FFFFF";
    QTest::newRow("no 0x") << "9D000000"
                           << "4"
                           << "--serial-at 9D000000: not an address (hexadecimal with 0x, or decimal)";
    // The value fits in 32 bits, but nine hex digits are refused anyway.
    QTest::newRow("nine hex digits") << "0x09D000000"
                                     << "4"
                                     << "--serial-at 0x09D000000: not an address (hexadecimal with 0x, or decimal)";
    // The text is quoted as given, hence the two spaces in the message.
    QTest::newRow("white space") << " 0x9D000000"
                                 << "4"
                                 << "--serial-at  0x9D000000: not an address (hexadecimal with 0x, or decimal)";
    QTest::newRow("N = 0") << "0x9D000000"
                           << "0"
                           << "--serial-bytes 0: not a number of bytes from 1 to 8";
    QTest::newRow("N = 9") << "0x9D000000"
                           << "9"
                           << "--serial-bytes 9: not a number of bytes from 1 to 8";
    QTest::newRow("N not a number") << "0x9D000000"
                                    << "four"
                                    << "--serial-bytes four: not a number of bytes from 1 to 8";
    QTest::newRow("N empty") << "0x9D000000"
                             << ""
                             << "--serial-bytes : not a number of bytes from 1 to 8";
}

void tst_Serial::refusedPlacement()
{
    QFETCH(QString, at);
    QFETCH(QString, bytes);
    QFETCH(QString, message);
    // Kept in a named string because the string_view passed on below refers to it.
    const std::string given = bytes.toStdString();
    // A placement that differs from every row, so that the checks after the call show a refused
    // read leaves it untouched.
    SerialPlacement placement{0x9D001234, 3};
    const std::string error = ReadSerialPlacement(
        at.toStdString(), bytes.isNull() ? std::nullopt : std::optional<std::string_view>(given), placement);
    QCOMPARE(QString::fromStdString(error), message);
    QCOMPARE(placement.address, quint32(0x9D001234));
    QCOMPARE(placement.bytes, 3u);
}

void tst_Serial::refusedSerial_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QString>("message"); // empty: it fits

    // Each byte count allows up to 2^(8*bytes)-1, e.g. 255 for one byte. The next value up is
    // refused.
    QTest::newRow("1 byte: 255 fits") << 1 << quint64(255) << QString();
    QTest::newRow("1 byte: 256") << 1 << quint64(256)
                                 << "serial 256 does not fit in 1 bytes (--serial-bytes 1: at most 255)";
    QTest::newRow("4 bytes: 2^32")
        << 4 << quint64(0x100000000ull)
        << "serial 4294967296 does not fit in 4 bytes (--serial-bytes 4: at most 4294967295)";
    QTest::newRow("7 bytes: 2^56") << 7 << quint64(1ull << 56)
                                   << "serial 72057594037927936 does not fit in 7 bytes (--serial-bytes 7: at most "
                                      "72057594037927935)";
    // All 64 bits set is the largest 8-byte serial and fits.
    QTest::newRow("8 bytes: the largest fits") << 8 << ~quint64(0) << QString();
}

void tst_Serial::refusedSerial()
{
    QFETCH(int, bytes);
    QFETCH(quint64, serial);
    QFETCH(QString, message);
    const QByteArray file = ReadAll(fixtures["physical, LF"]);
    // 0x9D000100 is the first byte of the low block, so the serial always lands inside the file's
    // data.
    const SerialPlacement placement{0x9D000100, unsigned(bytes)};
    std::string error;
    // Make does not look at the serial, so it succeeds for every row. Text and Plan check the fit
    // for each serial.
    const std::optional<SerialImage> made = SerialImage::Make(
        std::string_view(file.constData(), std::size_t(file.size())), "fw", placement, DEFAULT_CRC_SLICES, error);
    QVERIFY2(made, error.c_str());
    // SerialFitError, Text and Plan must all give the same message, and the last two give no
    // result when it is set.
    QCOMPARE(QString::fromStdString(SerialFitError(placement, serial)), message);
    const std::optional<FileBytes> text = made->Text(serial, error);
    QCOMPARE(QString::fromStdString(error), message);
    QCOMPARE(bool(text), message.isEmpty());
    const std::optional<CrcPlan> plan = made->Plan(serial, error);
    QCOMPARE(QString::fromStdString(error), message);
    QCOMPARE(bool(plan), message.isEmpty());

    // --serial-first is held to the same bytes.
    std::uint64_t first = 7;
    // The serial is read back from its decimal text, as it would be given on the command line.
    const std::string firstText = std::to_string(serial);
    const std::string firstError = ReadSerialFirst(firstText, placement, first);
    QCOMPARE(QString::fromStdString(firstError),
             message.isEmpty() ? QString() : "--serial-first " + QString::fromStdString(firstText) + ": " + message);
    // The starting 7 must survive a refusal. An accepted value is stored as read.
    QCOMPARE(first, message.isEmpty() ? std::uint64_t(serial) : std::uint64_t(7));
}

// The tests need no GUI, so the Qt Test main is the GUI-less one.
QTEST_GUILESS_MAIN(tst_Serial)
#include "tst_serial.moc"
