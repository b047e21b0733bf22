#pragma once

#include "BinaryRecords.h"
#include "FlashLayout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The board's application flash: FLASH_IMAGE_SIZE bytes from FLASH_IMAGE_BASE, erased
// to 0xFF, plus which bytes have been written since the last erase. Like real flash,
// programming ANDs the new value into the byte. Records are applied
// with the host's rule for its own image: 02/04 set the address base (each clearing the
// other), any other non-data type clears both, a data record's bytes go in where they
// lie inside the image. The base survives from one batch to the next.
//
// An erase costs nothing, whatever the build: it only starts a new generation. A block
// whose generation is older reads as erased and is reset when it is next written (or
// its bytes are read for a CRC), so only the blocks an upgrade touches are ever reset.
class FlashImage
{
public:
    FlashImage();

    void Erase();

    // Applies the records in order; returns the number of data bytes written.
    std::size_t Apply(const std::vector<BinaryRecord> &records);

    // CRC-16 of `len` image bytes from device address `start`; false (crc untouched)
    // when the range does not lie wholly inside the image. Resets the range's blocks
    // that are still of an older generation, hence not const.
    bool RangeCrc(std::uint32_t start, std::uint32_t len, std::uint16_t &crc);

    // A fault: changes the first byte of the range and its last two so that the range's
    // CRC-16 stays what it was. False, nothing changed, when the range does not lie wholly
    // inside the image or is shorter than 3 bytes.
    bool ChangeKeepingCrc(std::uint32_t start, std::uint32_t len);

    bool IsWritten(std::uint32_t deviceAddress) const;
    std::uint8_t At(std::uint32_t deviceAddress) const; // 0xFF outside the image
    std::size_t WrittenCount() const { return writtenCount_; }
    // Bytes programmed with a value that needed a 1 where the flash already held a 0,
    // since the last erase: each one left the byte corrupted.
    std::size_t Overwrites() const { return overwrites_; }

    // The written bytes as Intel HEX text: an extended linear address record before
    // each 64 KiB block that has written bytes, data records of at most 16 contiguous
    // written bytes that never cross a block, device addresses, then ":00000001FF".
    std::string WrittenAsIntelHex() const;

    static constexpr std::uint32_t BLOCK_SIZE = 4096;

private:
    static constexpr std::uint32_t BLOCK_COUNT = FLASH_IMAGE_SIZE / BLOCK_SIZE;
    static_assert(FLASH_IMAGE_SIZE % BLOCK_SIZE == 0, "the image is a whole number of blocks");
    static_assert(0x10000 % BLOCK_SIZE == 0, "a block never crosses a 64 KiB HEX block");

    bool Current(std::uint32_t offset) const { return blockGeneration_[offset / BLOCK_SIZE] == generation_; }
    // Makes the blocks of image offsets [offset, offset + len) current, resetting stale ones.
    void Refresh(std::uint32_t offset, std::uint32_t len);

    // Left uninitialised: a block's bytes are only read once Refresh has reset them.
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::unique_ptr<std::uint8_t[]> written_;    // 1 where written: bytes, so memchr can skip the gaps
    std::vector<std::uint32_t> blockGeneration_; // 0: never reset
    std::uint32_t generation_ = 1;
    std::size_t writtenCount_ = 0;
    std::size_t overwrites_ = 0;
    AddressBase base_; // survives from one batch to the next, as on the board
};
