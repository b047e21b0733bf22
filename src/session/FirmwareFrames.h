#pragma once

#include "BootLoaderTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CHexManager;

namespace Loop {

// The PROGRAM_FLASH frames of one loaded file, encoded once and read by every board's
// link: exactly the frames the engine sends for the file, batch by batch, each with the
// records handed out once it is built (the figure of its ON_PROGRAM_FLASH), and the
// programmed range READ_CRC asks for. Immutable once built, so any number of links on
// any thread may share it.
class FirmwareFrames
{
public:
    struct Frame
    {
        const char *bytes = nullptr; // SOH .. EOT, as sent
        std::size_t length = 0;
        std::uint32_t records = 0; // records in this frame and all before it
    };

    // The frames of the file `hex` holds, from its first record; `hex` is left at the end
    // of its records. Null, with the reason in `error`, when no file is loaded or no frame
    // can be built.
    static std::shared_ptr<const FirmwareFrames> Build(CHexManager &hex, std::string *error = nullptr);

    std::size_t Count() const { return Entries.size(); }
    // The frame `i` of Count().
    Frame At(std::size_t i) const
    {
        const Entry &e = Entries[i];
        return {Bytes.data() + e.offset, e.length, e.records};
    }
    std::uint32_t TotalRecords() const { return Total; }
    std::size_t WireBytes() const { return Bytes.size(); }

    // What READ_CRC of the whole range sends: the programmed range and its image's CRC.
    UINT RangeStart() const { return Start; }
    UINT RangeLength() const { return Length; }
    USHORT RangeCrc() const { return Crc; }

private:
    struct Entry
    {
        std::size_t offset = 0;
        std::uint16_t length = 0;
        std::uint32_t records = 0;
    };

    std::vector<char> Bytes; // every frame, back to back
    std::vector<Entry> Entries;
    std::uint32_t Total = 0;
    UINT Start = 0;
    UINT Length = 0;
    USHORT Crc = 0;
};

} // namespace Loop
