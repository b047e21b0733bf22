#pragma once

#include "BootloaderVersion.h" // VersionText, the one form the window and the scan print too
#include "PrintfText.h"        // Format

#include <cstdint>
#include <string>

double KiB(std::uint64_t bytes);

// The text with its first letter in upper case, to start a line with words made to follow one.
std::string Capitalized(std::string text);
