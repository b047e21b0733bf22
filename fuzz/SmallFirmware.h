#pragma once

#include "FirmwareFrames.h"
#include "Hex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What the session-level fuzzers share.

// Aborts, naming `fuzzer` and the rule, when `ok` is false: libFuzzer keeps the input.
void Require(bool ok, const char *fuzzer, const char *what);

// A small file of the fuzzers' own, loaded into `hex` (which must outlive the frames): an
// address record, 60 data records of 16 bytes, the end; and its PROGRAM_FLASH frames.
std::shared_ptr<const Loop::FirmwareFrames> SmallFirmware(CHexManager &hex, const char *fuzzer);

// The valid answer frame to `command`, its operands (a boot info's four bytes, a CRC's
// two) taken from data[at ..) as far as it goes, zeros after; `at` moves past them.
std::vector<unsigned char> ValidAnswer(BYTE command, const std::uint8_t *data, std::size_t size, std::size_t &at);

// A datagram of arbitrary bytes from data[at ..): as long as the next byte says, 200 more
// when `op` has bit 0x40 set (past what a datagram is read for); `at` moves past them.
std::vector<unsigned char> ArbitraryDatagram(std::uint8_t op, const std::uint8_t *data, std::size_t size,
                                             std::size_t &at);
