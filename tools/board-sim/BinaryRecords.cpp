/*
 * Splits a buffer of back-to-back records (a length byte, a big-endian 16-bit offset, a type byte,
 * the data, then one checksum byte) into BinaryRecords that point into that buffer, so the buffer
 * must outlive them. Any failure empties the list and sets why.
 */
#include "BinaryRecords.h"

bool SplitRecords(const std::uint8_t *bytes, std::size_t len, std::vector<BinaryRecord> &records, std::string &why)
{
    records.clear();
    why.clear();
    if (len == 0) {
        why = "empty";
        return false;
    }
    std::size_t pos = 0;
    while (pos < len) {
        const std::size_t left = len - pos;
        if (left < 5 || left < 5u + bytes[pos]) {
            why = "cut-short";
            records.clear();
            return false;
        }
        const std::size_t dataLen = bytes[pos];
        unsigned sum = 0;
        for (std::size_t i = 0; i < 5 + dataLen; ++i)
            sum += bytes[pos + i];
        // All 5 + dataLen bytes must sum to 0 modulo 256: for example 01 00 00 00 AA 55 sums to
        // 0x100 and passes.
        if ((sum & 0xFF) != 0) {
            why = "checksum";
            records.clear();
            return false;
        }
        BinaryRecord rec;
        rec.offset = static_cast<std::uint16_t>((bytes[pos + 1] << 8) | bytes[pos + 2]);
        rec.type = bytes[pos + 3];
        rec.data = bytes + pos + 4;
        rec.size = dataLen;
        if ((rec.type == RECORD_EXT_SEGMENT || rec.type == RECORD_EXT_LINEAR) && dataLen < 2) {
            why = "no-address";
            records.clear();
            return false;
        }
        records.push_back(rec);
        pos += 5 + dataLen;
    }
    return true;
}
