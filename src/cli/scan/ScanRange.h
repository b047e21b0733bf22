#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The addresses one scan asks, always one contiguous run in host byte order.
struct ScanRange
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::string text; // the range as the user meant it, e.g. "192.168.50.0/24"

    std::uint32_t Count() const { return last - first + 1; }
    bool Contains(std::uint32_t address) const { return address >= first && address <= last; }
};

// "A.B.C.D-E": A.B.C.D up to A.B.C.E, D <= E <= 255, every number strict dotted decimal.
// False with the reason in `error` for anything else. The scan's ranges and the boards
// of --ip (ostrelin-cli and the simulator) are all read here.
bool ParseLastOctetRange(std::string_view text, std::uint32_t &first, std::uint32_t &last, std::string &error);

// Reads a CIDR block ("192.168.50.0/24"), a range of the last octet ("192.168.50.10-19")
// or a single address, all strict dotted decimal. A block skips its network and
// broadcast addresses (a /31 and a /32 have none); host bits in front of the prefix are
// ignored, so "192.168.50.7/24" is the whole block. A block larger than a /16, multicast
// and reserved addresses (224.0.0.0 and above) are refused. Pure function: false with
// the reason (without the range's text) when the range is refused.
bool ParseScanRange(std::string_view text, ScanRange &range, std::string &error);
