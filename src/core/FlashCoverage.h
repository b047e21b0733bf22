#pragma once

#include "BootLoaderTypes.h"
#include "FlashLayout.h"

#include <cstdint>
#include <vector>

// Working record of the image pass: the record being placed, and the lowest and highest
// device addresses placed so far.
struct T_HEX_RECORD
{
    BYTE RecDataLen = 0;
    UINT Address = 0;
    UINT MaxAddress = 0;
    UINT MinAddress = 0xFFFFFFFF;
    BYTE RecType = 0;
    const unsigned char *Data = nullptr;
    BYTE CheckSum = 0;
    UINT ExtSegAddress = 0;
    UINT ExtLinAddress = 0;
};

// A span of device addresses (0x9D......), end excluded.
struct AddressRange
{
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// Sorted by start, overlapping and touching spans joined.
std::vector<AddressRange> MergedRanges(std::vector<AddressRange> spans);

// What a valid file's records put where, counted as the upgrade sends them and READ_CRC
// checks them.
struct FlashFigures
{
    UINT Records = 0; // every record, the end-of-file record included
    UINT DataRecords = 0;
    std::uint64_t DataBytes = 0; // data bytes of all data records
    // Data records with bytes outside the image: sent like every record, but READ_CRC
    // covers only the image, so those bytes (and only those) go unchecked.
    UINT UncoveredRecords = 0;
    std::uint64_t UncoveredBytes = 0;
    std::vector<AddressRange> Covered;   // image bytes the data records fill, merged
    std::vector<AddressRange> Uncovered; // their bytes outside the image, merged
    // What READ_CRC sends: the programmed range and the CRC of its image.
    UINT Start = FLASH_IMAGE_BASE;
    UINT Length = 0;
    USHORT Crc = 0;
};

// Places the data records of a file, in order, into an image of the application flash
// (FLASH_IMAGE_SIZE bytes, erased when the placer is made) as the board places them:
// the address base that the other records build up, and only the bytes that lie in it.
// Without an image (null) it only works out where each record's bytes go.
class ImagePlacer
{
public:
    explicit ImagePlacer(unsigned char *image);

    // Applies one binary record (byte count, address, type, data, checksum) whose byte
    // count agrees with its length, filling `rec` from it (Address: the device address);
    // the record's part in the image, not `in` for any other type than data.
    ImagePart Place(const unsigned char *record, T_HEX_RECORD &rec);

private:
    unsigned char *Image;
    AddressBase Base;
};

// The image and the figures of a file, built as its records are read. Without an image
// (null) the CRC is taken as the records come, which holds while each one's bytes
// lie above all placed before it, as producers write them; a file whose records go
// back or overlap leaves Unordered() true and its CRC unknown: it needs an image.
class FlashCoverage
{
public:
    explicit FlashCoverage(unsigned char *image);

    void Add(const unsigned char *record);
    bool HasData() const { return AnyData; }         // a data record with data
    bool HasImageData() const { return AnyInImage; } // ... and some of it in the image
    bool Unordered() const { return !Image && RunBroken; }
    // The range, with the board's rounding, and the CRC of its image; once, at the end.
    FlashFigures Finish();

private:
    void Follow(const ImagePart &part, const unsigned char *data);

    unsigned char *Image;
    ImagePlacer Placer;
    T_HEX_RECORD Rec;
    bool AnyPlaced = false; // a data record, with data or not, in the image
    bool AnyData = false;
    bool AnyInImage = false;
    // Without an image: the CRC from the range's start (the first placed record's
    // offset, rounded down to 4) up to Cursor, the offset past the last byte placed.
    bool RunBroken = false;
    std::uint32_t RunStart = 0;
    std::uint32_t Cursor = 0;
    std::uint16_t RunCrc = 0;
    FlashFigures Figures;
};
