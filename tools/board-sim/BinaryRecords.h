#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One Intel HEX record in the binary form the host sends inside PROGRAM_FLASH:
// byte count, 16-bit offset (big-endian), type, data, checksum. `data` points into the
// bytes the record was split from, so a batch is split without copying it.
struct BinaryRecord
{
    std::uint8_t type = 0;
    std::uint16_t offset = 0;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0; // data bytes
};

constexpr std::uint8_t RECORD_DATA = 0x00;
constexpr std::uint8_t RECORD_EXT_SEGMENT = 0x02;
constexpr std::uint8_t RECORD_EXT_LINEAR = 0x04;

// Splits `len` bytes into records. The bytes must split exactly into one or more whole
// records, each with a checksum that makes the sum of its bytes 0 mod 256, and
// 02/04 records must carry their two address bytes. On failure `records` is empty
// and `why` names what was wrong in one word: empty, cut-short, checksum, no-address.
// The records point into `bytes`, which must outlive them.
bool SplitRecords(const std::uint8_t *bytes, std::size_t len, std::vector<BinaryRecord> &records, std::string &why);
