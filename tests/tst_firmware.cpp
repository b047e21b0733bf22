// Firmware as toolchains write it: ELF linked by Debian's MIPS binutils, S-records and
// Intel HEX from srec_cat, raw binaries from objcopy; each read into the same records,
// image, range and CRC as the Intel HEX that the same tools make of it, and every bad
// file refused with why, before anything is sent.

#include "CliProcess.h"
#include "Firmware.h"
#include "HexImage.h"
#include "SimProcess.h"
#include "TestNet.h"

#include "ElfReader.h"
#include "FirmwareContent.h"
#include "FirmwareFile.h"
#include "FirmwareLoad.h"
#include "Hex.h"
#include "SRecordReader.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <map>
#include <memory>

// Lets ElfVariant be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(ElfVariant)

namespace {

// Where the S-record firmware is placed in initTestCase and in the S37 row.
constexpr quint32 FLASH_PHYSICAL = 0x1D000000;
constexpr int SUBNET = 32; // this file's loopback addresses

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file loaded into a manager of its own, as the front ends load it.
struct Loaded
{
    // Each Loaded gets a manager of its own, so no two loads share state.
    std::unique_ptr<CHexManager> hex = std::make_unique<CHexManager>();
    FirmwareOrigin origin;
    std::string error;
    HexImage image; // of the records the manager hands out
};

Loaded Load(const QByteArray &bytes, const FormatChoice &choice = {})
{
    Loaded loaded;
    FileBytes file;
    // The buffer is one byte longer than the file, while Size keeps the exact length.
    file.Data.reset(new char[std::size_t(bytes.size()) + 1]);
    std::memcpy(file.Data.get(), bytes.constData(), std::size_t(bytes.size()));
    file.Size = std::size_t(bytes.size());
    // An empty result means success; on success origin holds the detected format and, for ELF, its
    // segments.
    loaded.error = LoadFirmware(*loaded.hex, file, "fw", choice, loaded.origin);
    if (loaded.error.empty()) {
        // The image is parsed from the Intel HEX text the manager holds after loading, so every
        // input format is compared as the records it turns into.
        const FileBytes &text = loaded.hex->LoadedBytes();
        ParseHexImage(QByteArray(text.Data.get(), int(text.Size)), loaded.image);
    }
    return loaded;
}

// The figures READ_CRC and `check` give, side by side.
void CompareFigures(const FlashFigures &got, const FlashFigures &expected)
{
    // QCOMPARE returns on failure, so the range count is compared before the loop, which keeps it
    // from indexing past expected's ranges.
    QCOMPARE(got.DataBytes, expected.DataBytes);
    QCOMPARE(got.UncoveredBytes, expected.UncoveredBytes);
    QCOMPARE(got.Covered.size(), expected.Covered.size());
    for (std::size_t i = 0; i < got.Covered.size(); ++i) {
        QCOMPARE(got.Covered[i].start, expected.Covered[i].start);
        QCOMPARE(got.Covered[i].length, expected.Covered[i].length);
    }
    QCOMPARE(got.Start, expected.Start);
    QCOMPARE(got.Length, expected.Length);
    QCOMPARE(got.Crc, expected.Crc);
}

// The LOAD lines of `readelf -lW`: offset, virtual and physical address, file and memory size.
struct LoadLine
{
    // The file offset is matched but not kept.
    quint64 vaddr, paddr, filesz, memsz;
};
QList<LoadLine> ReadelfLoads(const QString &elf, QString *error)
{
    QProcess readelf;
    // Needs the cross readelf on PATH; a failure or a 30 s timeout gives an empty list with error
    // set, and callers turn that into a failure with isEmpty.
    readelf.start("mipsel-linux-gnu-readelf", {"-lW", elf});
    QList<LoadLine> loads;
    if (!readelf.waitForFinished(30000) || readelf.exitCode() != 0) {
        *error = "readelf failed";
        return loads;
    }
    // Captures the four hex fields after the offset: virtual address, physical address, file size,
    // memory size. Lines that are not LOAD rows do not match and are skipped.
    static const QRegularExpression load(
        "^\\s*LOAD\\s+0x[0-9a-f]+\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)");
    for (const QByteArray &line : readelf.readAllStandardOutput().split('\n')) {
        const QRegularExpressionMatch m = load.match(QString::fromLatin1(line));
        if (m.hasMatch())
            loads.append({m.captured(1).toULongLong(nullptr, 16), m.captured(2).toULongLong(nullptr, 16),
                          m.captured(3).toULongLong(nullptr, 16), m.captured(4).toULongLong(nullptr, 16)});
    }
    return loads;
}

// An ELF32 little-endian file's header fields and program headers, for breaking them.
quint32 Get32(const QByteArray &b, int at)
{
    // Reads four bytes low first; the top byte is widened to quint32 before its shift so bit 31 is
    // never set through a signed int.
    return quint8(b[at]) | quint8(b[at + 1]) << 8 | quint8(b[at + 2]) << 16 | quint32(quint8(b[at + 3])) << 24;
}
void Put32(QByteArray &b, int at, quint32 v)
{
    // Writes v low byte first, the inverse of Get32.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
int ProgramHeader(const QByteArray &elf, int index)
{
    // e_phoff at offset 28 plus index times the 16-bit e_phentsize at 42: with 0x34 and 32, header
    // 1 starts at 0x54.
    return int(Get32(elf, 28)) + index * (quint8(elf[42]) | quint8(elf[43]) << 8);
}

// An S-record line with its checksum worked out: type, then count, address and data.
QByteArray SRecordLine(char type, const QByteArray &body)
{
    // The count covers address, data and the checksum byte, so a 4-byte body gets a count of 5.
    QByteArray bytes = QByteArray(1, char(body.size() + 1)) + body;
    unsigned sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    // The checksum is the ones' complement of the low byte of the sum of count, address and data.
    return QByteArray("S") + type + (bytes + char(~sum & 0xFF)).toHex().toUpper() + "\n";
}

// An Intel HEX line with its checksum worked out: a data record at `address`.
QByteArray HexDataLine(int address, const QByteArray &data)
{
    // Count, then the low 16 bits of address high byte first, then record type 0 and the data.
    const QByteArray body = QByteArray(1, char(data.size())) + char(address >> 8) + char(address) + '\0' + data;
    unsigned sum = 0;
    for (char c : body)
        sum += quint8(c);
    // The checksum is the two's complement of the low byte of the sum, so all the line's bytes add
    // to 0 modulo 256.
    return ':' + (body + char(-sum & 0xFF)).toHex().toUpper() + "\n";
}

} // namespace

class tst_Firmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void elfLikeItsIntelHex_data();
    void elfLikeItsIntelHex();
    void sRecordsFromSrecCat_data();
    void sRecordsFromSrecCat();
    void rawBinaryFromObjcopy();
    void refused_data();
    void refused();
    void checkLikeTheWholeLoad_data();
    void checkLikeTheWholeLoad();
    void flashedOnABoard_data();
    void flashedOnABoard();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void jobsGetTheFileAsGiven_data();
    void jobsGetTheFileAsGiven();

private:
    // Paths inside the temporary directory made in initTestCase, which every test reads from.
    QString file(const QString &name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
    QString elf_; // little-endian 32-bit: .text past 64 KiB, .data loaded after it, .bss
};

void tst_Firmware::initTestCase()
{
    // Builds the inputs shared by the tests: fw.elf with its objcopy HEX and raw binary, and S37
    // records with header "fw" next to srec_cat's HEX of the same bytes, saved as fw-s37.hex.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QString error;
    QVERIFY2(MakeMipsElf(dir_->path(), "fw.elf", FirmwareBytes(70001, 11), FirmwareBytes(300, 12), 512,
                         ElfVariant::Little32, &elf_, &error),
             qPrintable(error));
    QString path;
    QVERIFY2(RunTool("mipsel-linux-gnu-objcopy", {"-O", "ihex", elf_, file("fw.hex")}, &error), qPrintable(error));
    QVERIFY2(RunTool("mipsel-linux-gnu-objcopy", {"-O", "binary", elf_, file("fw.bin")}, &error), qPrintable(error));
    QVERIFY2(MakeSRecords(dir_->path(), "fw.s37", FirmwareBytes(70001, 13), FLASH_PHYSICAL, 4, "fw", &path, &error),
             qPrintable(error));
    QVERIFY2(MakeFirmware(dir_->path(), "fw-s37.hex", FirmwareBytes(70001, 13), FLASH_PHYSICAL, HexProducer::SrecCat,
                          &path, &error),
             qPrintable(error));
}

void tst_Firmware::elfLikeItsIntelHex_data()
{
    QTest::addColumn<ElfVariant>("variant");
    QTest::newRow("32-bit little-endian") << ElfVariant::Little32;
    QTest::newRow("32-bit big-endian") << ElfVariant::Big32;
    QTest::newRow("64-bit little-endian") << ElfVariant::Little64;
    QTest::newRow("64-bit big-endian") << ElfVariant::Big64;
}

// The loadable segments at their load addresses, their file bytes only: the image, the
// range and the CRC of objcopy's Intel HEX of the same file, and the segments readelf lists.
void tst_Firmware::elfLikeItsIntelHex()
{
    QFETCH(ElfVariant, variant);
    // Named from the variant's value, so each row writes its own files.
    const QString name = QString("v%1.elf").arg(int(variant));
    QString elf, error;
    QVERIFY2(MakeMipsElf(dir_->path(), name, FirmwareBytes(70001, 21), FirmwareBytes(300, 22), 512, variant, &elf,
                         &error),
             qPrintable(error));
    QVERIFY2(RunTool("mipsel-linux-gnu-objcopy", {"-O", "ihex", elf, file(name + ".hex")}, &error), qPrintable(error));

    // No format is forced, so the ELF must be recognised from its bytes.
    const Loaded loaded = Load(ReadAll(elf));
    QVERIFY2(loaded.error.empty(), loaded.error.c_str());
    QCOMPARE(loaded.origin.format, FirmwareFormat::Elf);
    CHexManager reference;
    // The reference is objcopy's HEX of the same ELF, read through the plain HEX loader.
    QVERIFY2(reference.LoadHexFile(QFile::encodeName(file(name + ".hex")).constData()), reference.LastError().c_str());
    CompareFigures(loaded.hex->Figures(), reference.Figures());
    HexImage expected;
    QVERIFY(ReadHexImage(file(name + ".hex"), expected));
    QVERIFY(loaded.image.bytes == expected.bytes);

    const QList<LoadLine> loads = ReadelfLoads(elf, &error);
    QVERIFY2(!loads.isEmpty(), qPrintable(error));
    QCOMPARE(int(loaded.origin.segments.size()), loads.size());
    for (int i = 0; i < loads.size(); ++i) {
        const ElfSegment &s = loaded.origin.segments[std::size_t(i)];
        // Only the low 32 bits of readelf's addresses are compared, so the 64-bit variants match
        // the 32-bit load and run addresses.
        QCOMPARE(quint64(s.load), loads[i].paddr & 0xFFFFFFFFu);
        QCOMPARE(quint64(s.run), loads[i].vaddr & 0xFFFFFFFFu);
        QCOMPARE(quint64(s.fileSize), loads[i].filesz);
        QCOMPARE(quint64(s.memSize), loads[i].memsz);
        QVERIFY(s.inFlash);
    }
    // .data runs in RAM but is programmed after .text; .bss is never programmed.
    const ElfSegment &data = loaded.origin.segments.back();
    // The last segment is .data: it loads in one place and runs in another, and its memory size
    // exceeds its file size by .bss.
    QVERIFY(data.run != data.load);
    QVERIFY(data.memSize > data.fileSize);
}

void tst_Firmware::sRecordsFromSrecCat_data()
{
    QTest::addColumn<int>("addressBytes");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("size");
    QTest::newRow("S19") << 2 << quint32(0x0100) << 3000;
    // Starting at 0x0FF00, 5000 bytes cross 0x10000, so the records must carry the third address
    // byte past 64 KiB.
    QTest::newRow("S28 across 64 KiB") << 3 << quint32(0x0FF00) << 5000;
    QTest::newRow("S37 in the flash, past 64 KiB") << 4 << FLASH_PHYSICAL << 70001;
}

// srec_cat's S-records: every byte at its address, the header kept; and loaded, the
// same outcome as srec_cat's Intel HEX of the same bytes (data outside the flash
// refused alike).
void tst_Firmware::sRecordsFromSrecCat()
{
    QFETCH(int, addressBytes);
    QFETCH(quint32, address);
    QFETCH(int, size);
    // addressBytes also feeds FirmwareBytes, so each row writes different content.
    const QByteArray bytes = FirmwareBytes(size, quint32(addressBytes));
    const QString name = QString("s%1").arg(addressBytes);
    QString srec, hex, error;
    QVERIFY2(MakeSRecords(dir_->path(), name + ".srec", bytes, address, addressBytes, "made by " + name, &srec, &error),
             qPrintable(error));
    QVERIFY2(MakeFirmware(dir_->path(), name + ".hex", bytes, address, HexProducer::SrecCat, &hex, &error),
             qPrintable(error));

    const QByteArray text = ReadAll(srec);
    FirmwareContent content;
    // Reads the S-records alone, without a manager, to check placement before any loading.
    const std::string why = ReadSRecords(text.constData(), std::size_t(text.size()), "fw", content);
    QVERIFY2(why.empty(), why.c_str());
    QCOMPARE(QString::fromStdString(content.header), "made by " + name);
    // Maps address to byte, so how the reader splits and orders its chunks does not matter, only
    // where each byte ends up.
    std::map<quint32, quint8> placed;
    for (const FirmwareChunk &c : content.chunks) {
        for (std::size_t i = 0; i < c.size; ++i)
            placed[c.address + quint32(i)] = content.bytes[c.offset + i];
    }
    std::map<quint32, quint8> expected;
    for (int i = 0; i < size; ++i)
        expected[address + quint32(i)] = quint8(bytes[i]);
    QVERIFY(placed == expected);

    const Loaded loaded = Load(text);
    CHexManager reference;
    const bool good = reference.LoadHexFile(QFile::encodeName(hex).constData());
    // Both loaders must agree on success or refusal for the same bytes.
    QCOMPARE(loaded.error.empty(), good);
    if (good) {
        QCOMPARE(loaded.origin.format, FirmwareFormat::SRecord);
        CompareFigures(loaded.hex->Figures(), reference.Figures());
    } else {
        // The text after the first ": " is compared, since the part before it names the file,
        // which differs between the two loads.
        QCOMPARE(QString::fromStdString(loaded.error).section(": ", 1),
                 QString::fromStdString(reference.LastError()).section(": ", 1));
    }
}

// objcopy's raw binary of the ELF, from the base the ELF loads at: the ELF's figures.
void tst_Firmware::rawBinaryFromObjcopy()
{
    const Loaded elf = Load(ReadAll(elf_));
    QVERIFY2(elf.error.empty(), elf.error.c_str());
    FormatChoice choice;
    // Without a base the raw binary is refused, as the refused rows show.
    choice.base = FLASH_IMAGE_BASE;
    const Loaded bin = Load(ReadAll(file("fw.bin")), choice);
    QVERIFY2(bin.error.empty(), bin.error.c_str());
    QCOMPARE(bin.origin.format, FirmwareFormat::Binary);
    CompareFigures(bin.hex->Figures(), elf.hex->Figures());
    QVERIFY(bin.image.bytes == elf.image.bytes);
}

void tst_Firmware::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format"); // forced, or empty
    QTest::addColumn<QString>("reason"); // what the refusal says, after the name

    const QByteArray elf = ReadAll(elf_);
    QVERIFY(!elf.isEmpty());
    // The second program header; its p_offset sits 4 bytes in, p_paddr at 12, p_filesz at 16.
    const int second = ProgramHeader(elf, 1);
    const quint32 secondOffset = Get32(elf, second + 4);

    QTest::newRow("ELF cut in its program headers")
        << elf.left(60) << "" << "truncated: the program headers at offset 0x34 (2 headers of 32 bytes) end past";
    QTest::newRow("ELF cut in a segment")
        << elf.left(int(secondOffset) + 10) << ""
        << QString::asprintf("segment 1: its %u bytes at offset 0x%X lie past the file's end", Get32(elf, second + 16),
                             secondOffset);
    QByteArray pastEnd = elf;
    // A file size equal to the whole file, counted from a non-zero offset, must run past the end.
    Put32(pastEnd, second + 16, quint32(elf.size()));
    QTest::newRow("segment past the end") << pastEnd << "" << "segment 1: its ";
    QByteArray overlapping = elf;
    // Segment 1's physical address moves 0x100 into segment 0, which holds far more than 0x100
    // bytes, so the two overlap.
    Put32(overlapping, second + 12, Get32(elf, ProgramHeader(elf, 0) + 12) + 0x100);
    QTest::newRow("overlapping segments") << overlapping << "" << "segments 0 and 1 overlap: both load 0x9D000100";
    QByteArray noHeaders = elf;
    // Clears the 16-bit program header count at offset 44.
    noHeaders[44] = 0;
    noHeaders[45] = 0;
    QTest::newRow("no program headers") << noHeaders << "" << "no program headers";
    QTest::newRow("forced ELF that is not one")
        << QByteArray(":00000001FF\n").repeated(4) << "elf" << "neither a 32- nor a 64-bit ELF file (class 48 at offset 4)";

    const QByteArray srec = ReadAll(file("fw.s37"));
    QList<QByteArray> lines = srec.split('\n');
    QByteArray badSum = srec;
    // lineEnd marks the end of the second line; flipping its last checksum digit makes that
    // checksum wrong, hence ":2:".
    const int lineEnd = badSum.indexOf('\n', badSum.indexOf('\n') + 1);
    badSum[lineEnd - 1] = badSum[lineEnd - 1] == '0' ? '1' : '0';
    QTest::newRow("S-record checksum") << badSum << "" << ":2: checksum is";
    QByteArray badDigit = srec;
    badDigit[badSum.indexOf('\n') + 1 + 6] = 'g';
    QTest::newRow("S-record digit") << badDigit << "" << ":2: not a hex digit 'g' at column 7";
    int dataRecords = 0;
    QByteArray badCount;
    for (const QByteArray &line : lines) {
        if (line.startsWith("S3"))
            ++dataRecords;
        // Keeps every line but the count records and blank lines, so the only count is the one
        // appended next.
        if (!line.startsWith("S5") && !line.startsWith("S6") && !line.isEmpty())
            badCount += line + "\n";
    }
    // A 16-bit count, one more than the S3 records, written as four hex digits high byte first;
    // the error cites the last line, the line count of badCount.
    badCount += SRecordLine('5', QByteArray::fromHex(QByteArray::number(dataRecords + 1, 16).rightJustified(4, '0')));
    QTest::newRow("S-record count")
        << badCount << ""
        << QString(":%1: record count is %2, but %3 data records come before it")
               .arg(badCount.count('\n'))
               .arg(dataRecords + 1)
               .arg(dataRecords);
    // An S7 end record with a zero address is appended, and then an S3 after it; the error names
    // the S3's line and the S7's line.
    const QByteArray ended = srec + SRecordLine('7', QByteArray(4, '\0'));
    QTest::newRow("S-record after the end")
        << ended + SRecordLine('3', QByteArray::fromHex("9D100000AA")) << ""
        << QString(":%1: record after the end record (line %2)").arg(ended.count('\n') + 1).arg(ended.count('\n'));

    const QByteArray bin = ReadAll(file("fw.bin"));
    QTest::newRow("raw binary without --base")
        << bin << ""
        << "neither Intel HEX, S-records nor ELF: the file starts " + QString(bin.left(4).toHex(' ').toUpper());
    QTest::newRow("an MZ executable") << QByteArray("MZ\x90\x00\x03\x00", 6) << ""
                                      << "neither Intel HEX, S-records nor ELF: the file starts 4D 5A 90 00";
}

// Each refusal says why and where; nothing of the file stays loaded.
void tst_Firmware::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(QString, reason);
    FormatChoice choice;
    if (!format.isEmpty())
        choice.forced = FormatByName(format.toStdString());
    const Loaded loaded = Load(bytes, choice);
    // The refusal starts with the name "fw" that Load passes on.
    QVERIFY2(QString::fromStdString(loaded.error).startsWith("fw"), loaded.error.c_str());
    QVERIFY2(QString::fromStdString(loaded.error).contains(reason), loaded.error.c_str());
    // A refusal leaves the manager with nothing loaded.
    QVERIFY(!loaded.hex->IsLoaded());
}

// `check` reads a HEX file in pieces and anything else whole: either way the same
// figures, digest and refusals as reading the file and loading it whole.
void tst_Firmware::checkLikeTheWholeLoad_data()
{
    QTest::addColumn<QString>("source"); // a file made in initTestCase, or empty for `bytes`
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format"); // forced, or empty
    QTest::addColumn<QString>("digest"); // --sha256: "", "its" or "other"
    QTest::addColumn<bool>("json");      // the digest taken for the figures

    const QByteArray base = ":020000041D00DD\n", end = ":00000001FF\n";
    const QByteArray a = FirmwareBytes(32, 3), b = FirmwareBytes(16, 4);
    // The data at 0x40 comes before the data at 0x00, so the addresses go backwards.
    const QByteArray back = base + HexDataLine(0x40, a) + HexDataLine(0x00, b) + end;
    // Past the first piece read: what follows the bad line is read all the same.
    QByteArray badLine = base + HexDataLine(0x00, a) + ":10001000FF\n";
    for (int at = 0x20; at < 0x10000; at += 16)
        badLine += HexDataLine(at, b);
    badLine += end;
    QTest::newRow("objcopy's HEX") << "fw.hex" << QByteArray() << "" << "" << false;
    QTest::newRow("srec_cat's HEX, JSON") << "fw-s37.hex" << QByteArray() << "" << "" << true;
    QTest::newRow("srec_cat's HEX, its digest") << "fw-s37.hex" << QByteArray() << "" << "its" << false;
    QTest::newRow("HEX, another digest") << "fw.hex" << QByteArray() << "" << "other" << true;
    QTest::newRow("HEX forced") << "fw.hex" << QByteArray() << "hex" << "" << false;
    QTest::newRow("HEX forced to be binary") << "fw.hex" << QByteArray() << "bin" << "" << false;
    QTest::newRow("ELF, JSON") << "fw.elf" << QByteArray() << "" << "" << true;
    QTest::newRow("S-records, its digest") << "fw.s37" << QByteArray() << "" << "its" << false;
    QTest::newRow("HEX after blank lines") << "" << QByteArray("\n \r\n\t\n" + back) << "" << "" << false;
    QTest::newRow("HEX whose records go back, JSON") << "" << back << "" << "" << true;
    QTest::newRow("HEX with a bad line") << "" << badLine << "" << "" << true;
    QTest::newRow("HEX with a bad line and another digest") << "" << badLine << "" << "other" << false;
    QTest::newRow("HEX with a bad line, its digest") << "" << badLine << "" << "its" << false;
    QTest::newRow("empty file") << "" << QByteArray() << "" << "" << true;
}

void tst_Firmware::checkLikeTheWholeLoad()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(QString, digest);
    QFETCH(bool, json);

    QString path = file(source);
    if (source.isEmpty()) {
        path = file("given.hex");
        QVERIFY(WriteAll(path, bytes));
    }
    FormatChoice choice;
    if (!format.isEmpty())
        choice.forced = FormatByName(format.toStdString());
    const QByteArray own = QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256).toHex();
    // "its" is the file's real SHA-256 in hex, "other" is 64 'a's that cannot match, and an empty
    // string asks for no check.
    const std::string expected = digest == "its" ? own.toStdString() : digest == "other" ? std::string(64, 'a') : "";
    const std::string name = QFile::encodeName(path).toStdString();

    CHexManager whole;
    FirmwareSource read;
    FirmwareFigures want;
    std::string wantError;
    // The reference reads the file whole and then scans it; the scan runs only if the read
    // succeeded, and either can set wantError.
    const bool wantGood = ReadFirmware(name, expected, json, read, wantError)
                          && ScanFirmware(whole, read, choice, want, wantError);

    CHexManager hex;
    FirmwareFigures got;
    std::string error;
    // The piecewise check must agree on success and give the very same error text.
    QCOMPARE(CheckFirmware(hex, name, expected, json, choice, got, error), wantGood);
    QCOMPARE(QString::fromStdString(error), QString::fromStdString(wantError));
    if (!wantGood)
        return;
    QCOMPARE(got.records, want.records);
    QCOMPARE(got.dataRecords, want.dataRecords);
    QCOMPARE(got.outsideRecords, want.outsideRecords);
    QCOMPARE(got.fileBytes, want.fileBytes);
    QCOMPARE(QString::fromStdString(got.sha256), QString::fromStdString(want.sha256));
    // A digest is reported only when JSON output or an expected digest asks for one.
    QCOMPARE(got.sha256.empty(), !json && expected.empty());
    QCOMPARE(int(got.origin.format), int(want.origin.format));
    QCOMPARE(got.origin.segments.size(), want.origin.segments.size());
    QCOMPARE(got.outside.size(), want.outside.size());
    QCOMPARE(got.ranges.size(), want.ranges.size());
    for (std::size_t i = 0; i < got.ranges.size(); ++i) {
        QCOMPARE(got.ranges[i].start, want.ranges[i].start);
        QCOMPARE(got.ranges[i].length, want.ranges[i].length);
    }
    QCOMPARE(got.crcStart, want.crcStart);
    QCOMPARE(got.crcLength, want.crcLength);
    QCOMPARE(got.crc, want.crc);
}

void tst_Firmware::flashedOnABoard_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reference"); // the Intel HEX of the same image
    QTest::addColumn<QString>("format");
    QTest::newRow("ELF") << "fw.elf" << QStringList{} << "fw.hex" << "elf";
    QTest::newRow("ELF forced") << "fw.elf" << QStringList{"--format", "elf"} << "fw.hex" << "elf";
    QTest::newRow("S37") << "fw.s37" << QStringList{} << "fw-s37.hex" << "srec";
    QTest::newRow("raw binary") << "fw.bin" << QStringList{"--base", "0x9D000000"} << "fw.hex" << "bin";
}

// On a simulated board, a file in another format programs, verifies and checks exactly
// as the Intel HEX of the same image: the board's image, the range, the CRC.
void tst_Firmware::flashedOnABoard()
{
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(QString, reference);
    QFETCH(QString, format);
    const QString ip = TestAddress(1, SUBNET);

    CliResult hexCheck, check;
    QString error;
    QVERIFY2(RunCli(QStringList{"check", file(reference)}, hexCheck, error), qPrintable(error));
    QVERIFY2(RunCli(QStringList{"check"} + options + QStringList{file(name)}, check, error), qPrintable(error));
    QVERIFY2(check.exitCode == 0, check.err.constData());
    // The same figures; the records differ, being another size.
    const auto figures = [](const QByteArray &out) {
        // Only these lines are compared; record counts differ between formats.
        QStringList kept;
        for (const QString &line : Lines(out)) {
            if (line.startsWith("data bytes") || line.startsWith("range") || line.startsWith("outside")
                || line.startsWith("READ_CRC"))
                kept << line;
        }
        return kept;
    };
    QCOMPARE(figures(check.out), figures(hexCheck.out));
    QVERIFY(Lines(check.out).contains("format: " + format));
    // What the file itself says: an ELF file's segments as readelf lists them, an
    // S-record file's header as srec_cat wrote it.
    QStringList segments;
    if (format == "elf") {
        const QList<LoadLine> loads = ReadelfLoads(file(name), &error);
        QVERIFY2(!loads.isEmpty(), qPrintable(error));
        // Expected segment lines are built from readelf's figures; for other formats the list
        // stays empty, so no segment line may appear.
        for (int i = 0; i < loads.size(); ++i)
            segments << QString::asprintf("segment %d: load 0x%08llX, run 0x%08llX, file %llu bytes, memory %llu bytes, "
                                          "in the flash",
                                          i, loads[i].paddr, loads[i].vaddr, loads[i].filesz, loads[i].memsz);
    }
    QCOMPARE(Lines(check.out).filter(QRegularExpression("^segment ")), segments);
    // A header line appears only for S-records, whose header MakeSRecords wrote as "fw".
    QCOMPARE(Lines(check.out).contains("header: fw"), format == "srec");
    CliResult json;
    QVERIFY2(RunCli(QStringList{"check", "--json"} + options + QStringList{file(name)}, json, error), qPrintable(error));
    const QList<QJsonObject> checked = JsonLines(json.out, error);
    // The JSON check prints exactly one object.
    QVERIFY2(checked.size() == 1, qPrintable(error + json.out));
    QCOMPARE(checked.first().value("format").toString(), format);

    // An erase time of 0 ms keeps the simulated flash run short.
    SimProcess sim({"--ip", ip, "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QVERIFY2(RunCli(QStringList{"flash", "--ip", ip, "--json"} + options + QStringList{file(name)}, run, error),
             qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QJsonObject> events = JsonLines(run.out, error);
    QVERIFY2(!events.isEmpty(), qPrintable(error));
    // The run must end with the verified event.
    QCOMPARE(events.last().value("event").toString(), QString("verified"));
    // The simulator is stopped before its dump is read.
    QVERIFY(sim.stop());
    HexImage dump, expected;
    QVERIFY2(sim.readDump(dump, &error), qPrintable(error));
    QVERIFY(ReadHexImage(file(reference), expected));
    QCOMPARE(dump.bytes.size(), expected.bytes.size());
    // The board's image must equal the reference HEX byte for byte.
    QVERIFY(dump.bytes == expected.bytes);
}

void tst_Firmware::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    const QByteArray elf = ReadAll(elf_);
    QByteArray overlapping = elf;
    // Segment 1 loads exactly where segment 0 does.
    Put32(overlapping, ProgramHeader(elf, 1) + 12, Get32(elf, ProgramHeader(elf, 0) + 12));
    QTest::newRow("truncated ELF") << elf.left(elf.size() / 2) << QStringList{} << 2 << "lie past the file's end";
    QTest::newRow("overlapping segments") << overlapping << QStringList{} << 2 << "overlap";
    const QByteArray srec = ReadAll(file("fw.s37"));
    QByteArray badSum = srec;
    // Flips the last checksum digit of the first line, the header record, hence ":1:".
    badSum[srec.indexOf('\n') - 1] = srec[srec.indexOf('\n') - 1] == '0' ? '1' : '0';
    QTest::newRow("bad S-record checksum") << badSum << QStringList{} << 2 << ":1: checksum is";
    const QByteArray bin = ReadAll(file("fw.bin"));
    QTest::newRow("raw binary without --base") << bin << QStringList{} << 2 << "neither Intel HEX";
    // Option errors exit with 1; refused files exit with 2.
    QTest::newRow("--format bin without --base")
        << bin << QStringList{"--format", "bin"} << 1 << "--format bin needs --base ADDRESS";
    QTest::newRow("--base outside the flash")
        << bin << QStringList{"--base", "0x9D500000"} << 1
        << "--base 0x9D500000: not in the application flash (0x9D000000-0x9D4FFFFF)";
    QTest::newRow("--base with --format elf")
        << elf << QStringList{"--format", "elf", "--base", "0x9D000000"} << 1 << "--base is for a raw binary";
    QTest::newRow("unknown --format") << elf << QStringList{"--format", "coff"} << 1 << "--format coff: not a firmware";
}

// A refused file or format, from the command line: its status and reason, and the board
// hears nothing.
void tst_Firmware::refusedBeforeAnythingIsSent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, reason);
    const QString ip = TestAddress(2, SUBNET);
    // Each row writes its own file, named from its data tag with spaces turned into dashes.
    const QString path = file(QString("refused-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(WriteAll(path, bytes));

    SimProcess sim({"--ip", ip, "--erase-ms", "0"});
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    CliResult run;
    QString error;
    QVERIFY2(RunCli(QStringList{"flash", "--ip", ip} + options + QStringList{path}, run, error), qPrintable(error));
    QCOMPARE(run.exitCode, status);
    QVERIFY2(run.err.startsWith("ostrelin-cli: error: "), run.err.constData());
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(reason), run.err.constData());
    QVERIFY2(Fence(sim, error), qPrintable(error));
    QList<TranscriptEntry> heard = sim.transcript();
    // After Fence the transcript ends with an entry whose command is "-"; with it removed nothing
    // remains, so the refused run sent the board nothing.
    QVERIFY(!heard.isEmpty() && heard.last().command == "-");
    heard.removeLast();
    QCOMPARE(heard.size(), 0);
}

void tst_Firmware::jobsGetTheFileAsGiven_data()
{
    QTest::addColumn<QStringList>("verb"); // with its own options; A and B are the boards
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("format");
    // A and B are placeholders, replaced by the two simulators' addresses when the test runs.
    const QStringList fleet{"flash", "--ip", "A", "--ip", "B"};
    const QStringList station{"station", "--ip", "A", "--ip", "B", "--poll", "100", "--count", "2", "--attempts", "1"};
    const QStringList base{"--base", "0x9D000000"};
    QTest::newRow("fleet, ELF") << fleet << "fw.elf" << QStringList{} << "elf";
    QTest::newRow("fleet, raw binary") << fleet << "fw.bin" << base << "bin";
    QTest::newRow("station, S-records forced") << station << "fw.s37" << QStringList{"--format", "srec"} << "srec";
    QTest::newRow("station, raw binary") << station << "fw.bin" << base << "bin";
}

// A fleet's children and a station's jobs read the file as the parent did: every board
// holds the image, and each record names the file as given (its size, digest, format).
void tst_Firmware::jobsGetTheFileAsGiven()
{
    QFETCH(QStringList, verb);
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(QString, format);
    const QString a = TestAddress(3, SUBNET);
    const QString b = TestAddress(4, SUBNET);
    SimProcess simA({"--ip", a, "--erase-ms", "0"});
    SimProcess simB({"--ip", b, "--erase-ms", "0"});
    QVERIFY2(simA.start(), qPrintable(simA.errorString()));
    QVERIFY2(simB.start(), qPrintable(simB.errorString()));
    // Anchored patterns replace only arguments that are exactly A or B, never letters inside other
    // arguments.
    verb.replaceInStrings(QRegularExpression("^A$"), a);
    verb.replaceInStrings(QRegularExpression("^B$"), b);
    const QString report = file(QString("report-%1.jsonl").arg(QTest::currentDataTag()).replace(' ', '-'));

    CliResult run;
    QString error;
    QVERIFY2(RunCli(verb + options + QStringList{"--report", report, file(name)}, run, error), qPrintable(error));
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QByteArray given = ReadAll(file(name));
    const QString digest = QCryptographicHash::hash(given, QCryptographicHash::Sha256).toHex();
    const QList<QByteArray> records = ReadAll(report).split('\n');
    // Two records end in a newline, so split gives a third, empty entry, which the loop skips.
    QCOMPARE(records.size(), 3); // a line for each board, and the end of the last
    for (const QByteArray &line : records) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        QCOMPARE(record.value("format").toString(), format);
        QCOMPARE(record.value("sha256").toString(), digest);
        // JSON numbers come back as doubles and are compared as whole byte counts.
        QCOMPARE(qint64(record.value("fileBytes").toDouble()), qint64(given.size()));
        QCOMPARE(record.value("result").toString(), QString("verified"));
    }
    HexImage expected;
    // The S-record rows compare with fw-s37.hex; the ELF and binary rows with fw.hex.
    QVERIFY(ReadHexImage(file(name == "fw.s37" ? "fw-s37.hex" : "fw.hex"), expected));
    for (SimProcess *sim : {&simA, &simB}) {
        QVERIFY(sim->stop());
        HexImage dump;
        QVERIFY2(sim->readDump(dump, &error), qPrintable(error));
        QVERIFY(dump.bytes == expected.bytes);
    }
}

QTEST_GUILESS_MAIN(tst_Firmware)
#include "tst_firmware.moc"
