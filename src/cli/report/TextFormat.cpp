/*
 * Small text helpers: bytes as KiB (2048 gives 2.0), and a first letter raised only for ASCII a-z.
 */
#include "TextFormat.h"

#include <cstdio>

double KiB(std::uint64_t bytes)
{
    return bytes / 1024.0;
}

std::string Capitalized(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}
