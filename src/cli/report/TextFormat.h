#pragma once

#include "BootloaderVersion.h" // VersionText, the one form the window and the scan print too

#include <cstdint>
#include <string>

// printf into a std::string; texts longer than 511 bytes are cut.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

double KiB(std::uint64_t bytes);

// The text with its first letter in upper case, to start a line with words made to follow one.
std::string Capitalized(std::string text);
