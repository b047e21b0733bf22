#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr unsigned DEFAULT_SERIAL_BYTES = 4;
constexpr unsigned MAX_SERIAL_BYTES = 8;

// Where each board's serial number goes: `bytes` bytes, least significant first, from
// the device address `address` (0x9D......) on, every one of them in the flash image.
struct SerialPlacement
{
    std::uint32_t address = 0;
    unsigned bytes = DEFAULT_SERIAL_BYTES;
};

// --serial-at and --serial-bytes as the user gave them (`bytes` nothing: the default).
// The address as HEX files and --base write it: 0x and hexadecimal digits, or decimal;
// the physical 0x1D...... as well as the device's 0x9D...... Checked once a run, before
// anything is sent. Empty with `placement` set when good; otherwise the reason, naming
// the option, and `placement` untouched.
std::string ReadSerialPlacement(std::string_view at, std::optional<std::string_view> bytes, SerialPlacement &placement);

// The same check for a placement already in numbers: empty when it is one that
// ReadSerialPlacement would give.
std::string CheckSerialPlacement(const SerialPlacement &placement);

// The largest serial that `bytes` bytes hold.
std::uint64_t LargestSerial(unsigned bytes);

// Empty when `serial` fits the placement's bytes; otherwise the reason.
std::string SerialFitError(const SerialPlacement &placement, std::uint64_t serial);

// --serial-first as the user gave it (decimal, or 0x and hexadecimal digits): a serial
// that fits the placement. Empty with `first` set when good, else the reason.
std::string ReadSerialFirst(std::string_view text, const SerialPlacement &placement, std::uint64_t &first);
