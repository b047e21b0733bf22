#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FirmwareContent;

// A raw binary: the file's bytes from `base` on. Empty when good, otherwise the reason
// starting with `name`.
std::string ReadBinary(const char *data, std::size_t size, std::uint32_t base, const std::string &name,
                       FirmwareContent &content);

// The application flash's addresses that --base may name.
bool BaseInFlash(std::uint32_t base);
