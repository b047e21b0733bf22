#include "SerialImage.h"

#include "HexConversion.h"

#include "Crc.h"
#include "FlashLayout.h"
#include "HexRecords.h"
#include "HexText.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t MAX_RECORD_BYTES = 5 + 255;
constexpr std::uint32_t SEGMENT_BYTES = 0x10000; // what one data record's 16-bit offset reaches

// One record line of a valid text, as the walk hands it out.
struct RecordLine
{
    std::size_t start = 0; // of its ':'
    std::size_t next = 0;  // of the line after it
    std::string_view text; // without its line end
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
    AddressBase base; // in effect for it
};

// Calls fn(line) for every record of a text that PrepareHexText accepted, in order.
template <class Fn>
void ForEachRecord(std::string_view text, Fn fn)
{
    unsigned char bytes[MAX_RECORD_BYTES];
    AddressBase base;
    for (std::size_t pos = 0; pos < text.size();) {
        RecordLine line;
        line.start = pos;
        line.text = NextTextLine(text.data(), text.size(), pos);
        line.next = pos;
        if (std::all_of(line.text.begin(), line.text.end(), IsBlankChar))
            continue;
        line.size = (line.text.size() - 1) / 2;
        for (std::size_t i = 0; i < line.size; ++i)
            bytes[i] = static_cast<unsigned char>(HexDigitValue(line.text[1 + 2 * i]) << 4
                                                  | HexDigitValue(line.text[2 + 2 * i]));
        line.bytes = bytes;
        line.base = base;
        fn(line);
        base = base.After(bytes[3], bytes + 4, bytes[0]);
    }
}

bool HasLowerCase(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; });
}

bool HasLetter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Serial bytes [first, first + count) in no record of the file, at device addresses
// inside one 64 KiB segment; where their data record goes.
struct Piece
{
    unsigned first = 0;
    unsigned count = 0;
    std::uint32_t device = 0;
    bool placed = false;            // beside a record whose base reaches it
    std::uint64_t distance = ~0ull; // from that record, in addresses
    std::size_t at = 0;
    std::uint16_t offset = 0;
};

// The data record's place in a record's image part, or nothing.
ImagePart DataPart(const RecordLine &line)
{
    if (line.bytes[3] != 0x00 || line.bytes[0] == 0)
        return {};
    const std::uint32_t hex = line.base.Address(std::uint16_t(line.bytes[1] << 8 | line.bytes[2]));
    return ImagePartOf(ProgramAddress(hex), line.bytes[0]);
}

std::string Validated(std::string_view text, const std::string &name, std::vector<unsigned char> &image,
                      FlashFigures &figures)
{
    HexRecords records;
    FlashCoverage coverage(image.data());
    const std::string error = PrepareHexText(text.data(), text.size(), name, records, coverage);
    if (error.empty())
        figures = coverage.Finish();
    return error;
}

} // namespace

std::optional<SerialImage> SerialImage::Make(std::string_view text, const std::string &name,
                                             const SerialPlacement &placement, unsigned slices, std::string &error)
{
    error = CheckSerialPlacement(placement);
    if (!error.empty())
        return std::nullopt;
    std::vector<unsigned char> image(FLASH_IMAGE_SIZE);
    FlashFigures figures;
    error = Validated(text, name, image, figures);
    if (!error.empty())
        return std::nullopt;

    SerialImage made;
    made.File.assign(text.data(), text.size());
    made.Place = placement;
    const unsigned n = placement.bytes;
    bool covered[MAX_SERIAL_BYTES] = {};
    bool styleSeen = false, caseSeen = false, formSeen = false;
    bool virtualForm = false; // the file writes device addresses (0x9D...) rather than physical ones
    std::size_t eofAt = 0;
    ForEachRecord(text, [&](const RecordLine &line) {
        if (!styleSeen && line.next > line.start + line.text.size()) {
            made.LineEnd.assign(text.data() + line.start + line.text.size(), line.next - line.start - line.text.size());
            styleSeen = true;
        }
        if (!caseSeen && HasLetter(line.text)) {
            made.LowerCase = HasLowerCase(line.text);
            caseSeen = true;
        }
        if (line.bytes[3] == 0x01)
            eofAt = line.start;
        const ImagePart part = DataPart(line);
        if (part.count == 0)
            return;
        if (!formSeen) {
            virtualForm = line.base.Address(std::uint16_t(line.bytes[1] << 8 | line.bytes[2])) & 0x80000000u;
            formSeen = true;
        }
        const std::uint32_t low = FLASH_IMAGE_BASE + part.offset;
        Patch patch;
        for (unsigned i = 0; i < n; ++i) {
            const std::uint32_t at = placement.address + i;
            if (at < low || at - low >= part.count)
                continue;
            covered[i] = true;
            patch.dataIndex.push_back(std::uint8_t(part.skip + (at - low)));
            patch.serialIndex.push_back(std::uint8_t(i));
        }
        if (patch.dataIndex.empty())
            return;
        patch.outAt = line.start;
        patch.record.assign(line.bytes, line.bytes + line.size);
        patch.lowerCase = HasLowerCase(line.text);
        made.Patches.push_back(std::move(patch));
    });

    // The bytes in gaps, in runs that one data record each can take.
    std::vector<Piece> pieces;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint32_t device = placement.address + i;
        if (covered[i])
            continue;
        if (pieces.empty() || pieces.back().first + pieces.back().count != i || device % SEGMENT_BYTES == 0)
            pieces.push_back(Piece{i, 0, device});
        ++pieces.back().count;
    }
    // Each beside the nearest record whose address base reaches it: one record more.
    if (!pieces.empty()) {
        ForEachRecord(text, [&](const RecordLine &line) {
            const ImagePart part = DataPart(line);
            if (part.count == 0)
                return;
            const std::uint32_t hex = line.base.Address(std::uint16_t(line.bytes[1] << 8 | line.bytes[2]));
            const std::uint64_t device = ProgramAddress(hex);
            const std::uint64_t end = device + line.bytes[0];
            const std::uint32_t base = line.base.Linear + line.base.Segment;
            for (Piece &p : pieces) {
                const std::uint32_t target = (hex & 0x80000000u) ? p.device : p.device & 0x7FFFFFFFu;
                if (target < base || target - base + p.count > SEGMENT_BYTES)
                    continue;
                const bool after = end <= p.device;
                if (!after && device < p.device + p.count)
                    continue; // cannot be: the piece lies in no record
                const std::uint64_t distance = after ? p.device - end : device - (p.device + p.count);
                if (distance >= p.distance)
                    continue;
                p.placed = true;
                p.distance = distance;
                p.at = after ? line.next : line.start;
                p.offset = std::uint16_t(target - base);
            }
        });
    }
    // The rest before the end-of-file record, after which no base is left to restore.
    std::vector<Insert> inserts;
    const auto insertAt = [&](std::size_t at) -> Insert & {
        for (Insert &insert : inserts)
            if (insert.at == at)
                return insert;
        inserts.push_back(Insert{at, {}});
        return inserts.back();
    };
    for (const Piece &p : pieces) {
        if (p.placed)
            insertAt(p.at).records.push_back(NewRecord{0x00, p.offset, {0, 0}, p.first, p.count});
    }
    bool based = false;
    std::uint32_t upper = 0;
    for (const Piece &p : pieces) {
        if (p.placed)
            continue;
        const std::uint32_t target = virtualForm ? p.device : p.device & 0x7FFFFFFFu;
        Insert &insert = insertAt(eofAt);
        if (!based || target >> 16 != upper) {
            upper = target >> 16;
            based = true;
            insert.records.push_back(NewRecord{0x04, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)}, 0, 0});
        }
        insert.records.push_back(NewRecord{0x00, std::uint16_t(target & 0xFFFF), {0, 0}, p.first, p.count});
    }
    std::sort(inserts.begin(), inserts.end(), [](const Insert &a, const Insert &b) { return a.at < b.at; });
    made.Inserts = std::move(inserts);
    made.BoardSize = made.File.size();
    for (const Insert &insert : made.Inserts)
        made.BoardSize += made.InsertChars(insert);
    for (Patch &patch : made.Patches) {
        const std::size_t at = patch.outAt;
        for (const Insert &insert : made.Inserts)
            if (insert.at <= at)
                patch.outAt += made.InsertChars(insert);
    }

    // Serial 0's image gives every board's range and figures; a board's CRCs differ from
    // its CRCs only by the serial's bytes.
    const unsigned char zeros[MAX_SERIAL_BYTES] = {};
    FileBytes reference;
    reference.Data.reset(new char[made.BoardSize]);
    reference.Size = made.BoardSize;
    made.Render(zeros, reference.Data.get());
    error = Validated(std::string_view(reference.Data.get(), reference.Size), name, image, made.Shared);
    if (!error.empty())
        return std::nullopt;
    made.Base.whole = {made.Shared.Start, made.Shared.Length, made.Shared.Crc};
    made.Base.slices = CrcSlices(made.Base.whole, slices, image.data());
    return made;
}

std::size_t SerialImage::AddedRecords() const
{
    std::size_t added = 0;
    for (const Insert &insert : Inserts)
        added += insert.records.size();
    return added;
}

std::size_t SerialImage::InsertChars(const Insert &insert) const
{
    std::size_t chars = 0;
    for (const NewRecord &record : insert.records)
        chars += 11 + 2 * (record.type == 0x04 ? 2 : record.count) + LineEnd.size();
    return chars;
}

void SerialImage::Render(const unsigned char *serial, char *out) const
{
    char *w = out;
    std::size_t pos = 0;
    for (const Insert &insert : Inserts) {
        std::memcpy(w, File.data() + pos, insert.at - pos);
        w += insert.at - pos;
        pos = insert.at;
        for (const NewRecord &record : insert.records) {
            w = record.type == 0x04
                    ? WriteHexRecord(w, 0x04, 0, record.upper, 2, LowerCase)
                    : WriteHexRecord(w, 0x00, record.offset, serial + record.first, record.count, LowerCase);
            std::memcpy(w, LineEnd.data(), LineEnd.size());
            w += LineEnd.size();
        }
    }
    std::memcpy(w, File.data() + pos, File.size() - pos);
    // A changed record keeps its length: it is written over its copy.
    unsigned char record[MAX_RECORD_BYTES];
    for (const Patch &patch : Patches) {
        std::memcpy(record, patch.record.data(), patch.record.size());
        for (std::size_t k = 0; k < patch.dataIndex.size(); ++k)
            record[4 + patch.dataIndex[k]] = serial[patch.serialIndex[k]];
        WriteHexRecord(out + patch.outAt, record[3], unsigned(record[1]) << 8 | record[2], record + 4, record[0],
                       patch.lowerCase);
    }
}

namespace {

// The serial's bytes, least significant first; false with the reason when it does not fit.
bool SerialBytes(const SerialPlacement &place, std::uint64_t serial, unsigned char (&bytes)[MAX_SERIAL_BYTES],
                 std::string &error)
{
    error = SerialFitError(place, serial);
    for (unsigned i = 0; i < MAX_SERIAL_BYTES; ++i)
        bytes[i] = static_cast<unsigned char>(serial >> (8 * i));
    return error.empty();
}

// How the CRC of `range` moves when the serial's bytes there go from 0 to `bytes`.
std::uint16_t CrcChange(const FlashRange &range, const SerialPlacement &place, const unsigned char *bytes)
{
    const std::uint64_t end = std::uint64_t(range.start) + range.length;
    const std::uint64_t low = std::max<std::uint64_t>(range.start, place.address);
    const std::uint64_t high = std::min<std::uint64_t>(end, std::uint64_t(place.address) + place.bytes);
    if (low >= high)
        return 0;
    return CrcAfterZeros(TableCrc(bytes + (low - place.address), std::size_t(high - low)), end - high);
}

} // namespace

std::optional<FileBytes> SerialImage::Text(std::uint64_t serial, std::string &error) const
{
    unsigned char bytes[MAX_SERIAL_BYTES];
    if (!SerialBytes(Place, serial, bytes, error))
        return std::nullopt;
    FileBytes text;
    text.Data.reset(new char[BoardSize]);
    text.Size = BoardSize;
    Render(bytes, text.Data.get());
    return text;
}

std::optional<CrcPlan> SerialImage::Plan(std::uint64_t serial, std::string &error) const
{
    unsigned char bytes[MAX_SERIAL_BYTES];
    if (!SerialBytes(Place, serial, bytes, error))
        return std::nullopt;
    CrcPlan plan = Base;
    plan.whole.crc ^= CrcChange(plan.whole, Place, bytes);
    for (FlashRange &slice : plan.slices)
        slice.crc ^= CrcChange(slice, Place, bytes);
    return plan;
}
