/*
 * Reads a firmware HEX file or standard input into memory, checks its SHA-256 when one is
 * required, then walks the loaded records to compute the figures a run reports. ReadFirmware
 * yields a FirmwareSource holding the bytes and their hash. ScanFirmware hands those bytes to the
 * HEX manager, follows the extended address base across records, splits data spans into those
 * inside and outside the flash image, and takes the READ_CRC window and CRC from the manager.
 * Merged turns each span list into sorted, non-overlapping ranges. ScanFirmware ends with the
 * manager rewound, so the upgrade reads from the first record.
 */
#include "FirmwareFile.h"

#include "FlashLayout.h"
#include "Hex.h"

#include <QCryptographicHash>

#include <algorithm>
#include <unistd.h>

namespace {

// Sorted by start, overlapping and touching spans joined.
std::vector<AddressRange> Merged(std::vector<AddressRange> spans)
{
    const auto byStart = [](const AddressRange &a, const AddressRange &b) { return a.start < b.start; };
    // Producers write ascending addresses: the usual file needs no sort.
    if (!std::is_sorted(spans.begin(), spans.end(), byStart))
        std::sort(spans.begin(), spans.end(), byStart);
    std::vector<AddressRange> out;
    for (const AddressRange &span : spans) {
        if (!out.empty()) {
            AddressRange &last = out.back();
            // The end is computed in 64 bits so that a span reaching the top of the address space
            // does not wrap: start 0xFFFFFF00 with length 0x100 ends at 0x100000000.
            const std::uint64_t lastEnd = std::uint64_t(last.start) + last.length;
            // Touching spans join as well: {0x1000,16} and {0x1010,8} become {0x1000,24}, while
            // {0x1000,16} and {0x1008,4} stay {0x1000,16} because the larger end is kept.
            if (span.start <= lastEnd) {
                const std::uint64_t end = std::max<std::uint64_t>(lastEnd, std::uint64_t(span.start) + span.length);
                last.length = static_cast<std::uint32_t>(end - last.start);
                continue;
            }
        }
        out.push_back(span);
    }
    return out;
}

} // namespace

bool ReadFirmware(const std::string &path, const std::string &expectedSha256, FirmwareSource &source,
                  std::string &error)
{
    // Reset first, so a failed read leaves no stale name, bytes or hash.
    source = FirmwareSource{};
    const bool standardInput = path == STANDARD_INPUT;
    source.name = standardInput ? "standard input" : path;
    std::string why;
    // A terminal on standard input is refused before anything is read, instead of waiting on typed
    // input.
    if (standardInput && ::isatty(STDIN_FILENO) == 1) {
        why = "a terminal, not a file: give the file with < FILE.hex";
    } else if (standardInput ? ReadStreamSnapshot(STDIN_FILENO, CHexManager::MAX_FILE_BYTES, source.bytes, why)
                             : ReadFileSnapshot(path.c_str(), CHexManager::MAX_FILE_BYTES, source.bytes, why)) {
        source.sha256 =
            QCryptographicHash::hash(QByteArray::fromRawData(source.bytes.Data.get(), int(source.bytes.Size)),
                                     QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        // An empty expected hash skips the check; the comparison is exact on the hex text, and
        // toHex produces lowercase digits.
        if (expectedSha256.empty() || source.sha256 == expectedSha256)
            return true;
        // A line flashes the released file or nothing.
        why = "its SHA-256 is " + source.sha256 + ", not " + expectedSha256 + " as --sha256 requires";
    }
    error = source.name + ": " + why;
    // The bytes are dropped on every failure, a hash mismatch included, so the caller never holds
    // the content of a refused file.
    source.bytes = FileBytes{};
    return false;
}

bool ScanFirmware(CHexManager &hex, FirmwareSource source, FirmwareFigures &figures, std::string &error)
{
    figures = FirmwareFigures{};
    figures.sha256 = source.sha256;
    const std::string &path = source.name;
    // The source was taken by value, so its bytes move into the manager and only the name is kept
    // for messages.
    if (!hex.LoadHexSnapshot(std::move(source.bytes), path.c_str())) {
        error = hex.LastError();
        return false;
    }
    // Rewinds so the scan starts at the first record.
    hex.ResetHexFilePointer();

    // The HEX manager reads at most BuffLen - 1 characters of a line into its 1000-byte
    // line buffer and converts them into half as many bytes.
    constexpr unsigned LINE_LIMIT = sizeof Ascii;
    // Decoded record layout: length, address high byte, address low byte, type, then data.
    unsigned char record[LINE_LIMIT / 2] = {};
    std::vector<AddressRange> spans;
    std::vector<AddressRange> outside;
    AddressBase base;
    spans.reserve(hex.HexTotalLines);
    figures.bytesAfter.reserve(hex.HexTotalLines + 1);
    figures.bytesAfter.push_back(0);
    while (const USHORT n = hex.GetNextHexRecord(reinterpret_cast<char *>(record), LINE_LIMIT)) {
        ++figures.records;
        // A record shorter than 4 bytes has no header: it counts with length 0 and type 0xFF and
        // takes the non-data branch.
        const std::uint8_t len = n >= 4 ? record[0] : 0;
        const std::uint8_t type = n >= 4 ? record[3] : 0xFF;
        if (type == 0x00) {
            ++figures.dataRecords;
            figures.dataBytes += len;
            // The 16-bit record address is combined with the current extended base, then mapped by
            // ProgramAddress.
            const std::uint32_t address = ProgramAddress(base.Address(std::uint16_t(record[1] * 256 + record[2])));
            std::uint32_t offset = 0;
            if (len > 0) // a record without data writes nothing anywhere
                (ImageOffset(address, len, offset) ? spans : outside).push_back({address, len});
        } else {
            // Every non-data record, malformed ones included, is offered to the address base,
            // which returns the base for the records that follow.
            base = base.After(type, &record[4], n >= 4 ? n - 4u : 0u);
        }
        // bytesAfter has one entry more than there are records: records of 16 bytes and then an
        // end-of-file record give 0, 16, 16.
        figures.bytesAfter.push_back(figures.dataBytes);
    }
    figures.ranges = Merged(std::move(spans));
    // Copied rather than moved, because outside.size() is compared with the load count below.
    figures.outside = Merged(outside);
    figures.outsideRecords = hex.UncoveredRecords();
    figures.outsideBytes = hex.UncoveredBytes();

    UINT start = 0;
    UINT length = 0;
    USHORT crc = 0;
    hex.VerifyFlash(&start, &length, &crc);
    figures.crcStart = start;
    figures.crcLength = length;
    figures.crc = crc;

    // The validation at load and this pass must agree on what the file holds.
    if (figures.records != hex.HexTotalLines || outside.size() != figures.outsideRecords) {
        error = path + ": " + std::to_string(hex.HexTotalLines) + " records (" + std::to_string(figures.outsideRecords)
                + " outside the flash image) counted at load, " + std::to_string(figures.records) + " ("
                + std::to_string(outside.size()) + ") read back";
        return false;
    }
    // Rewound again so the upgrade sends records from the start.
    hex.ResetHexFilePointer();
    return true;
}
