#pragma once

#include "SerialPlacement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a serial number's bytes go in a HEX text, the same for every serial: which data
// records of the file hold them, and what new records take those in gaps, and where.
// Records are counted as the hand-out counts them (0 is the first).

// A data record of the file that holds serial bytes: data byte dataIndex[k] of it
// takes serial byte serialIndex[k].
struct SerialPatch
{
    std::size_t at = 0;                // the file's byte where its ':' is
    std::size_t index = 0;             // among the file's records
    std::vector<unsigned char> record; // its binary record
    std::vector<std::uint8_t> dataIndex;
    std::vector<std::uint8_t> serialIndex;
    bool lowerCase = false; // its digits as the line writes them
};

// A record the file has not: an extended linear address record (04) with `upper`, or a
// data record of serial bytes [first, first + count) at `offset` under the base in force.
struct SerialRecord
{
    unsigned type = 0;
    std::uint16_t offset = 0;
    unsigned char upper[2] = {0, 0};
    unsigned first = 0;
    unsigned count = 0;
};

// New records, in order, before the file's byte `at`, which is the start of a line, and
// before the file's record `index`.
struct SerialInsert
{
    std::size_t at = 0;
    std::size_t index = 0;
    std::vector<SerialRecord> records;
};

struct SerialLayout
{
    std::vector<SerialPatch> patches;  // in the file's order
    std::vector<SerialInsert> inserts; // in the file's order
    std::string lineEnd = "\n";        // of the file's first record line
    bool lowerCase = false;            // of the file's first record line with a letter digit
};

// Every record of the file that writes a serial byte is patched. Bytes in gaps go, per
// run within one 64 KiB segment, into a data record beside the nearest data record
// whose address base reaches them, else after an extended linear address record just
// before the end-of-file record, after which no base needs restoring. For a text that
// PrepareHexText accepted and a placement that CheckSerialPlacement accepted.
SerialLayout LayOutSerial(std::string_view text, const SerialPlacement &placement);
