#pragma once

#include <cstdint>
#include <string>

// printf into a std::string; texts longer than 511 bytes are cut.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The bootloader's version as the window prints it: "MAJOR:MINOR" in lower-case hex.
std::string VersionText(unsigned major, unsigned minor);

double KiB(std::uint64_t bytes);
