#pragma once

#include <cstddef>
#include <string>

struct FirmwareContent;

// Reads an executable ELF file (32 or 64 bit, either byte order): each loadable segment's
// file bytes at its load (physical) address; what a segment's memory size adds beyond
// them (.bss) and every section that no loadable segment holds are left out. A file that
// is not an executable, has no program headers, is cut short, has a segment whose bytes
// lie past its end, or has loadable segments that overlap is refused: empty when good,
// otherwise the reason (with the offset or the segments' numbers), starting with `name`.
std::string ReadElf(const char *data, std::size_t size, const std::string &name, FirmwareContent &content);
