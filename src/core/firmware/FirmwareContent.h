#pragma once

#include "FirmwareFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes for consecutive addresses: `size` bytes of FirmwareContent::Bytes from `offset`
// belong at `address` (as the file gives it: physical or not, the HEX path maps it).
struct FirmwareChunk
{
    std::uint32_t address = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// A loadable segment of an ELF file, as `check` shows it.
struct ElfSegment
{
    unsigned index = 0;         // in the program header table
    std::uint32_t load = 0;     // physical address: where its bytes are programmed
    std::uint32_t run = 0;      // virtual address: where the program uses them
    std::uint64_t fileSize = 0; // bytes programmed
    std::uint64_t memSize = 0;  // the rest up to it (.bss) is never programmed
    bool inFlash = false;       // every byte programmed lies in the application flash
    bool partly = false;        // some do, some do not
};

// What a reader took from a file: the data in the file's order, the segments of an
// ELF file and the header of an S-record file.
struct FirmwareContent
{
    FirmwareFormat format = FirmwareFormat::Hex;
    std::vector<unsigned char> bytes;
    std::vector<FirmwareChunk> chunks;
    std::vector<ElfSegment> segments;
    std::string header; // the S0 record's data as text, non-printable bytes as \xNN

    void Add(std::uint32_t address, const unsigned char *data, std::size_t size)
    {
        chunks.push_back({address, bytes.size(), size});
        bytes.insert(bytes.end(), data, data + size);
    }
};
