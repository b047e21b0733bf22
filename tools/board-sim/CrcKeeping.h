#pragma once

#include <cstddef>
#include <cstdint>

// Changes byte `at` of `len` bytes and rewrites the last two so that the CRC-16 of all
// `len` is what it was: the CRC is linear, so the last two bytes can always take the
// difference back. False, nothing changed, when `at` is not before the last two.
bool ChangeKeepingCrc(std::uint8_t *bytes, std::size_t len, std::size_t at);
