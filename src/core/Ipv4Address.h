#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict dotted-decimal IPv4: exactly four decimal octets 0..255, no leading zeros, no
// sign, no white space, no hex or octal, no shortened forms ("127.1"). The system's own
// inet_aton reads "010" as octal and "127.1" as 127.0.0.1, which sends an upgrade to
// another board; every address typed by a user goes through this instead.
// Returns the address in host byte order, or nothing.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// The dotted-decimal text of a host-order address.
std::string FormatIpv4(std::uint32_t address);
