// Fuzzes the ELF and S-record readers with arbitrary file contents, and the Intel HEX
// they are turned into.
//
// An input that starts with ELF's magic goes to the ELF reader, any other to the
// S-record reader. A refusal must name the file. What is accepted must hold its chunks
// inside its bytes and inside 32-bit addresses (an ELF file's without overlaps, one
// per loadable segment with bytes), and its Intel HEX must load, with exactly the
// chunks' data bytes, unless none of them is for the application flash.

#include "ElfReader.h"
#include "FirmwareContent.h"
#include "HexConversion.h"
#include "SRecordReader.h"

#include "Hex.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_firmware: invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const bool elf = size >= 4 && std::memcmp(data, "\x7F" "ELF", 4) == 0;
    FirmwareContent content;
    const std::string error =
        elf ? ReadElf(bytes, size, "fuzz", content) : ReadSRecords(bytes, size, "fuzz", content);
    if (!error.empty()) {
        Require(error.rfind("fuzz", 0) == 0, "a refusal names the file");
        return 0;
    }

    std::uint64_t total = 0;
    std::vector<FirmwareChunk> chunks = content.chunks;
    for (const FirmwareChunk &c : chunks) {
        Require(c.offset <= content.bytes.size() && c.size <= content.bytes.size() - c.offset, "chunk inside its bytes");
        Require(std::uint64_t(c.address) + c.size <= 0x100000000ull, "chunk inside 32-bit addresses");
        total += c.size;
    }
    if (elf) {
        const auto programmed = std::count_if(content.segments.begin(), content.segments.end(),
                                              [](const ElfSegment &s) { return s.fileSize > 0; });
        Require(std::size_t(programmed) == chunks.size(), "one chunk per segment with bytes");
        std::sort(chunks.begin(), chunks.end(),
                  [](const FirmwareChunk &a, const FirmwareChunk &b) { return a.address < b.address; });
        for (std::size_t i = 1; i < chunks.size(); ++i)
            Require(std::uint64_t(chunks[i - 1].address) + chunks[i - 1].size <= chunks[i].address,
                    "segments do not overlap");
    }

    CHexManager hex;
    const bool loaded = hex.LoadHexSnapshot(ToIntelHex(content), "fuzz");
    Require(loaded || hex.LastError().find("no data for the application flash") != std::string::npos,
            "the converted text is good Intel HEX");
    if (loaded)
        Require(hex.Figures().DataBytes == total, "every data byte converted");
    return 0;
}
