#pragma once

#include <string>

// printf into a std::string; texts longer than 511 bytes are cut.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
