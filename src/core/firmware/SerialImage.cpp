/*
 * Builds a board's HEX text and CRC plan from a loaded file and a serial placement, with the
 * expensive work done once in Make. Make validates the file and asks LayOutSerial which records to
 * patch and which to insert. It then works out the board text's size and where each patched record
 * lands, and renders and validates the text for serial 0 to get the shared figures and base CRCs.
 * Text renders a board's text from a serial's bytes. Plan only XORs each stored CRC with the
 * change those bytes make.
 */
#include "SerialImage.h"

#include "HexConversion.h"

#include "Crc.h"
#include "FlashLayout.h"
#include "HexRecords.h"
#include "HexText.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Count, two address bytes, type and checksum (5) plus at most 255 data bytes.
constexpr std::size_t MAX_RECORD_BYTES = 5 + 255;

// Fills the caller's image through FlashCoverage; `figures` is only written when PrepareHexText
// accepts the text, so on an error it keeps its old value.
std::string Validated(std::string_view text, const std::string &name, unsigned char *image, FlashFigures &figures)
{
    HexRecords records;
    FlashCoverage coverage(image);
    const std::string error = PrepareHexText(text.data(), text.size(), name, &records, coverage);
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
    // Left as it comes: every pass over it erases it first.
    const std::unique_ptr<unsigned char[]> image(new unsigned char[FLASH_IMAGE_SIZE]);
    FlashFigures figures;
    // Rejects a bad file before LayOutSerial, which only handles a text PrepareHexText accepted.
    error = Validated(text, name, image.get(), figures);
    if (!error.empty())
        return std::nullopt;

    SerialImage made;
    made.File.assign(text.data(), text.size());
    made.Place = placement;
    made.Layout = LayOutSerial(text, placement);
    // Patches keep their record's length, so only inserted records add characters.
    made.BoardSize = made.File.size();
    for (const SerialInsert &insert : made.Layout.inserts)
        made.BoardSize += made.InsertChars(insert);
    // An insert whose position equals the patch's goes before that line, hence `<=`: a patch at
    // 100 with two 4-byte data records inserted at 40 and "\n" line ends (20 chars each) lands at
    // 140.
    for (const SerialPatch &patch : made.Layout.patches) {
        std::size_t at = patch.at;
        for (const SerialInsert &insert : made.Layout.inserts)
            if (insert.at <= patch.at)
                at += made.InsertChars(insert);
        made.PatchAt.push_back(at);
    }

    // Serial 0's image gives every board's range and figures; a board's CRCs differ from
    // serial 0's only by what its serial's bytes add.
    const unsigned char zeros[MAX_SERIAL_BYTES] = {};
    FileBytes reference;
    reference.Data.reset(new char[made.BoardSize]);
    reference.Size = made.BoardSize;
    made.Render(zeros, reference.Data.get());
    // The same image buffer is reused; the board's figures and range come from this pass, not the
    // file's.
    error = Validated(std::string_view(reference.Data.get(), reference.Size), name, image.get(), made.Shared);
    if (!error.empty())
        return std::nullopt;
    made.Base.whole = {made.Shared.Start, made.Shared.Length, made.Shared.Crc};
    made.Base.slices = CrcSlices(made.Base.whole, slices, image.get());
    return made;
}

// Counts every inserted record, extended linear address records included.
std::size_t SerialImage::AddedRecords() const
{
    std::size_t added = 0;
    for (const SerialInsert &insert : Layout.inserts)
        added += insert.records.size();
    return added;
}

// Merges patches and inserts in file order, turning file record indices into board indices by
// adding the records inserted so far. For an insert of two records before file record 3 and a
// patch at 5, the result is 3 and 4 added, then 7. A patch at the same index as an insert follows
// its records.
std::vector<SerialImage::OwnRecord> SerialImage::OwnRecords() const
{
    std::vector<OwnRecord> own;
    std::size_t shift = 0; // records added before the file's record in hand
    auto patch = Layout.patches.begin();
    for (const SerialInsert &insert : Layout.inserts) {
        for (; patch != Layout.patches.end() && patch->index < insert.index; ++patch)
            own.push_back({patch->index + shift, false});
        for (std::size_t k = 0; k < insert.records.size(); ++k)
            own.push_back({insert.index + shift++, true});
    }
    for (; patch != Layout.patches.end(); ++patch)
        own.push_back({patch->index + shift, false});
    return own;
}

// Each line is ':' plus count, address, type and checksum in hex (11 chars), two chars per data
// byte, then the line end: 3 data bytes with "\r\n" give 19.
std::size_t SerialImage::InsertChars(const SerialInsert &insert) const
{
    std::size_t chars = 0;
    for (const SerialRecord &record : insert.records)
        chars += 11 + 2 * (record.type == 0x04 ? 2 : record.count) + Layout.lineEnd.size();
    return chars;
}

// `out` must hold BoardSize chars and the inserts must be sorted by position. Patched records are
// written last because they overwrite text the copies have already put there.
void SerialImage::Render(const unsigned char *serial, char *out) const
{
    const std::string &end = Layout.lineEnd;
    char *w = out;
    std::size_t pos = 0;
    for (const SerialInsert &insert : Layout.inserts) {
        std::memcpy(w, File.data() + pos, insert.at - pos);
        w += insert.at - pos;
        pos = insert.at;
        for (const SerialRecord &record : insert.records) {
            w = record.type == 0x04
                    ? WriteHexRecord(w, 0x04, 0, record.upper, 2, Layout.lowerCase)
                    : WriteHexRecord(w, 0x00, record.offset, serial + record.first, record.count, Layout.lowerCase);
            std::memcpy(w, end.data(), end.size());
            w += end.size();
        }
    }
    std::memcpy(w, File.data() + pos, File.size() - pos);
    // A changed record keeps its length: it is written over its copy.
    unsigned char record[MAX_RECORD_BYTES];
    for (std::size_t p = 0; p < Layout.patches.size(); ++p) {
        const SerialPatch &patch = Layout.patches[p];
        std::memcpy(record, patch.record.data(), patch.record.size());
        for (std::size_t k = 0; k < patch.dataIndex.size(); ++k)
            record[4 + patch.dataIndex[k]] = serial[patch.serialIndex[k]];
        // Type, 16-bit address and count come from the record's own copy, and its digits keep the
        // line's own case.
        WriteHexRecord(out + PatchAt[p], record[3], unsigned(record[1]) << 8 | record[2], record + 4, record[0],
                       patch.lowerCase);
    }
}

namespace {

// The serial's bytes, least significant first; false with the reason when it does not fit.
bool SerialBytes(const SerialPlacement &place, std::uint64_t serial, unsigned char (&bytes)[MAX_SERIAL_BYTES],
                 std::string &error)
{
    // The bytes are filled even on an error; callers return before using them. Serial 0x0102 gives
    // 0x02, 0x01, then zeros.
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
    // The change is the CRC of the overlapping serial bytes carried over the zeros up to the
    // range's end. For a range ending at 0x9D000100 and 4 bytes placed at 0x9D0000FE, two bytes
    // overlap and no zeros follow.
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
    // Each call gets its own buffer, so concurrent calls write nothing shared.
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
    // Starts from serial 0's CRCs, which already cover every byte the serial does not change.
    CrcPlan plan = Base;
    plan.whole.crc ^= CrcChange(plan.whole, Place, bytes);
    for (FlashRange &slice : plan.slices)
        slice.crc ^= CrcChange(slice, Place, bytes);
    return plan;
}
