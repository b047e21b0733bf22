/*
 * Parses the text a scan or --ip is given into a first and a last address in host byte order, with
 * a display text for the scan. A block, a last-octet range and a single address are told apart by
 * a '/' or a '-'. Every result is checked against the multicast limit before the caller's range is
 * touched.
 */
#include "ScanRange.h"

#include "Ipv4Address.h"

#include <optional>

namespace {

constexpr int MAX_PREFIX_BITS = 16;                   // a /16 is the largest block
constexpr std::uint32_t FIRST_MULTICAST = 0xE0000000; // 224.0.0.0

// Decimal 0..max, no sign, no leading zeros.
std::optional<unsigned> ParseSmallNumber(std::string_view text, unsigned max)
{
    // Three digits at most keep the value below 1000, so the loop cannot overflow before it is
    // compared with max.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

bool ParseBlock(std::string_view address, std::string_view prefix, ScanRange &range, std::string &error)
{
    const std::optional<std::uint32_t> base = ParseIpv4(address);
    const std::optional<unsigned> bits = ParseSmallNumber(prefix, 32);
    if (!base || !bits) {
        error = "not a block (a.b.c.d/N, N from 16 to 32)";
        return false;
    }
    if (*bits < MAX_PREFIX_BITS) {
        error = "more than 65,536 addresses: at most a /16 per scan";
        return false;
    }
    const std::uint32_t size = std::uint32_t(1) << (32 - *bits);
    const std::uint32_t network = *base & ~(size - 1);
    range.first = network;
    range.last = network + (size - 1);
    // A point-to-point /31 and a single /32 have no network or broadcast address.
    if (size > 2) {
        range.first += 1;
        range.last -= 1;
    }
    range.text = FormatIpv4(network) + '/' + std::to_string(*bits);
    return true;
}

} // namespace

bool ParseLastOctetRange(std::string_view text, std::uint32_t &first, std::uint32_t &last, std::string &error)
{
    const std::size_t dash = text.find('-');
    const std::optional<std::uint32_t> from =
        dash == std::string_view::npos ? std::nullopt : ParseIpv4(text.substr(0, dash));
    const std::optional<unsigned> lastOctet =
        dash == std::string_view::npos ? std::nullopt : ParseSmallNumber(text.substr(dash + 1), 255);
    if (!from || !lastOctet) {
        error = "not a range of the last octet (a.b.c.X-Y, Y from X to 255)";
        return false;
    }
    if (*lastOctet < (*from & 0xFF)) {
        error = "the range ends before it starts";
        return false;
    }
    first = *from;
    last = (*from & ~std::uint32_t(0xFF)) | *lastOctet;
    return true;
}

bool ParseScanRange(std::string_view text, ScanRange &range, std::string &error)
{
    ScanRange parsed;
    bool ok = false;
    // A '/' is looked for first, so any text containing one is read as a block.
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        ok = ParseBlock(text.substr(0, slash), text.substr(slash + 1), parsed, error);
    } else if (text.find('-') != std::string_view::npos) {
        ok = ParseLastOctetRange(text, parsed.first, parsed.last, error);
        // The text is rebuilt from the parsed numbers: the full start address and only the end
        // octet.
        if (ok)
            parsed.text = FormatIpv4(parsed.first) + '-' + std::to_string(parsed.last & 0xFF);
    } else if (const std::optional<std::uint32_t> single = ParseIpv4(text)) {
        parsed.first = parsed.last = *single;
        parsed.text = FormatIpv4(*single);
        ok = true;
    } else {
        error = "not an IPv4 address, a block (a.b.c.0/24) or a range (a.b.c.10-19)";
    }
    if (!ok)
        return false;
    // No board has a group address: a scan never sends to multicast groups.
    if (parsed.last >= FIRST_MULTICAST) {
        // Checking last alone suffices, as every branch leaves first at or below last.
        error = "multicast and reserved addresses (224.0.0.0 and above) hold no board";
        return false;
    }
    // `range` changes only here, after every check has passed.
    range = parsed;
    return true;
}
