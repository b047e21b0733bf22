#pragma once

#include "FileSnapshot.h"
#include "FlashCoverage.h"
#include "SerialLayout.h"
#include "SerialPlacement.h"
#include "Verification.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A board's own image: the loaded file's HEX text with a serial number's bytes at the
// placement. Bytes that data records of the file hold are replaced in those records
// (every record that writes them, checksum recomputed); bytes in a gap get data records
// of their own, each beside a record under whose address base it fits, or else with an
// extended linear address record just before the end-of-file record. Every other line
// stays as it was, byte for byte. The board's text loads with CHexManager like any file.
//
// Made once a run from the file and the placement, then asked per board: the records
// to change, where new ones go, the board image's range and its CRCs are worked out
// here, so that a board costs a copy of the text (Text) and a few CRCs of at most
// eight bytes (Plan), never a pass over the image. Everything after Make only reads
// what Make left: any number of threads may ask at once.
class SerialImage
{
public:
    // `text`: the HEX text as CHexManager loaded it (LoadedBytes(): for another format,
    // its converted records); `name` stands for it in errors; `slices` as FileCrcPlan
    // takes them. Nothing when the placement is refused (CheckSerialPlacement) or the
    // text is not a valid HEX file, with the reason in `error`. Validates the text and
    // the board's text for serial 0, each into a flash image of its own: no global state.
    static std::optional<SerialImage> Make(std::string_view text, const std::string &name,
                                           const SerialPlacement &placement, unsigned slices, std::string &error);

    // The board's HEX text for `serial`; nothing, with the reason, when the serial does
    // not fit the placement's bytes.
    std::optional<FileBytes> Text(std::uint64_t serial, std::string &error) const;
    // What FileCrcPlan gives for the board's text loaded, with the slices asked at Make.
    std::optional<CrcPlan> Plan(std::uint64_t serial, std::string &error) const;

    // What the board's image holds, the same for every board (records, data bytes,
    // ranges, the range READ_CRC asks); its Crc is that of serial 0: a board's own is
    // in Plan().
    const FlashFigures &Figures() const { return Shared; }
    const SerialPlacement &Placement() const { return Place; }
    // Records of the file with serial bytes in them, and records the board's text has
    // that the file has not.
    std::size_t ChangedRecords() const { return Layout.patches.size(); }
    std::size_t AddedRecords() const;
    // The board's records (counted as the hand-out counts them, 0 the first) that are
    // not the file's, in order: those `added`, and the file's with serial bytes. Each
    // other record is the file's, byte for byte: the frames a board shares with the file.
    struct OwnRecord
    {
        std::size_t index = 0;
        bool added = false;
    };
    std::vector<OwnRecord> OwnRecords() const;

private:
    SerialImage() = default;
    std::size_t InsertChars(const SerialInsert &insert) const;
    void Render(const unsigned char *serial, char *out) const;

    std::string File;
    SerialPlacement Place;
    SerialLayout Layout;
    std::vector<std::size_t> PatchAt; // where each patched record's ':' lands in the board's text
    std::size_t BoardSize = 0;
    FlashFigures Shared;
    CrcPlan Base; // of serial 0
};
