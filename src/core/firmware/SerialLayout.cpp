#include "SerialLayout.h"

#include "FlashLayout.h"
#include "HexText.h"

#include <algorithm>

namespace {

constexpr std::size_t MAX_RECORD_BYTES = 5 + 255;
constexpr std::uint32_t SEGMENT_BYTES = 0x10000; // what one data record's 16-bit offset reaches
constexpr std::uint32_t PHYSICAL = 0x7FFFFFFF;   // a device address to the physical one

// One record line of a valid text, as the walk hands it out.
struct RecordLine
{
    std::size_t start = 0; // of its ':'
    std::size_t next = 0;  // of the line after it
    std::size_t index = 0; // among the records
    std::string_view text; // without its line end
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
    AddressBase base; // in force for it

    std::uint32_t HexAddress() const { return base.Address(std::uint16_t(bytes[1] << 8 | bytes[2])); }
    // The part of a data record with data that lies in the image; not `in` otherwise.
    ImagePart Part() const
    {
        return bytes[3] == 0x00 && bytes[0] > 0 ? ImagePartOf(ProgramAddress(HexAddress()), bytes[0]) : ImagePart{};
    }
};

// Calls fn(line) for every record of a text that PrepareHexText accepted, in order.
template <class Fn>
void ForEachRecord(std::string_view text, Fn fn)
{
    unsigned char bytes[MAX_RECORD_BYTES];
    AddressBase base;
    std::size_t index = 0;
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
        line.index = index++;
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

// What the first pass finds besides the patches.
struct FileFacts
{
    bool covered[MAX_SERIAL_BYTES] = {}; // serial bytes that some record holds
    bool virtualForm = false;            // its first data record writes a device address (0x9D...)
    std::size_t eofAt = 0;
    std::size_t eofIndex = 0;
};

// The patches, and the file's style and end.
FileFacts ReadFile(std::string_view text, const SerialPlacement &placement, SerialLayout &layout)
{
    FileFacts facts;
    bool endSeen = false, caseSeen = false, formSeen = false;
    ForEachRecord(text, [&](const RecordLine &line) {
        const std::size_t ending = line.start + line.text.size();
        if (!endSeen && line.next > ending) {
            layout.lineEnd.assign(text.data() + ending, line.next - ending);
            endSeen = true;
        }
        if (!caseSeen && HasLetter(line.text)) {
            layout.lowerCase = HasLowerCase(line.text);
            caseSeen = true;
        }
        if (line.bytes[3] == 0x01) {
            facts.eofAt = line.start;
            facts.eofIndex = line.index;
        }
        const ImagePart part = line.Part();
        if (part.count == 0)
            return;
        if (!formSeen) {
            facts.virtualForm = line.HexAddress() & ~PHYSICAL;
            formSeen = true;
        }
        const std::uint32_t low = FLASH_IMAGE_BASE + part.offset;
        SerialPatch patch;
        for (unsigned i = 0; i < placement.bytes; ++i) {
            const std::uint32_t at = placement.address + i;
            if (at < low || at - low >= part.count)
                continue;
            facts.covered[i] = true;
            patch.dataIndex.push_back(std::uint8_t(part.skip + (at - low)));
            patch.serialIndex.push_back(std::uint8_t(i));
        }
        if (patch.dataIndex.empty())
            return;
        patch.at = line.start;
        patch.index = line.index;
        patch.record.assign(line.bytes, line.bytes + line.size);
        patch.lowerCase = HasLowerCase(line.text);
        layout.patches.push_back(std::move(patch));
    });
    return facts;
}

// Serial bytes [first, first + count) in no record of the file, at device addresses in
// one 64 KiB segment, and the data record beside which they go, if one is near.
struct Piece
{
    unsigned first = 0;
    unsigned count = 0;
    std::uint32_t device = 0;
    bool placed = false;
    std::uint64_t distance = ~0ull; // from that record, in addresses
    std::size_t at = 0;
    std::size_t index = 0;
    std::uint16_t offset = 0;
};

std::vector<Piece> GapPieces(const SerialPlacement &placement, const FileFacts &facts)
{
    std::vector<Piece> pieces;
    for (unsigned i = 0; i < placement.bytes; ++i) {
        const std::uint32_t device = placement.address + i;
        if (facts.covered[i])
            continue;
        if (pieces.empty() || pieces.back().first + pieces.back().count != i || device % SEGMENT_BYTES == 0)
            pieces.push_back(Piece{i, 0, device});
        ++pieces.back().count;
    }
    return pieces;
}

// Each piece beside the nearest data record whose base reaches it, in the address form
// that record writes: one record more, and no base to set or restore.
void PlaceBesideRecords(std::string_view text, std::vector<Piece> &pieces)
{
    ForEachRecord(text, [&](const RecordLine &line) {
        if (line.Part().count == 0)
            return;
        const std::uint32_t hex = line.HexAddress();
        const std::uint64_t device = ProgramAddress(hex);
        const std::uint64_t end = device + line.bytes[0];
        const std::uint32_t base = line.base.Linear + line.base.Segment;
        for (Piece &p : pieces) {
            const std::uint32_t target = (hex & ~PHYSICAL) ? p.device : p.device & PHYSICAL;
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
            p.index = after ? line.index + 1 : line.index;
            p.offset = std::uint16_t(target - base);
        }
    });
}

SerialInsert &InsertAt(std::vector<SerialInsert> &inserts, std::size_t at, std::size_t index)
{
    for (SerialInsert &insert : inserts)
        if (insert.at == at)
            return insert;
    inserts.push_back(SerialInsert{at, index, {}});
    return inserts.back();
}

} // namespace

SerialLayout LayOutSerial(std::string_view text, const SerialPlacement &placement)
{
    SerialLayout layout;
    const FileFacts facts = ReadFile(text, placement, layout);
    std::vector<Piece> pieces = GapPieces(placement, facts);
    if (!pieces.empty())
        PlaceBesideRecords(text, pieces);
    std::vector<SerialInsert> &inserts = layout.inserts;
    for (const Piece &p : pieces) {
        if (p.placed)
            InsertAt(inserts, p.at, p.index).records.push_back(SerialRecord{0x00, p.offset, {0, 0}, p.first, p.count});
    }
    // The rest under bases of their own, after those placed beside the last record.
    bool based = false;
    std::uint32_t upper = 0;
    for (const Piece &p : pieces) {
        if (p.placed)
            continue;
        const std::uint32_t target = facts.virtualForm ? p.device : p.device & PHYSICAL;
        SerialInsert &insert = InsertAt(inserts, facts.eofAt, facts.eofIndex);
        if (!based || target >> 16 != upper) {
            upper = target >> 16;
            based = true;
            insert.records.push_back(SerialRecord{0x04, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)}, 0, 0});
        }
        insert.records.push_back(SerialRecord{0x00, std::uint16_t(target & 0xFFFF), {0, 0}, p.first, p.count});
    }
    std::sort(inserts.begin(), inserts.end(), [](const SerialInsert &a, const SerialInsert &b) { return a.at < b.at; });
    return layout;
}
