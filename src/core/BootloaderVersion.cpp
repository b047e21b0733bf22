#include "BootloaderVersion.h"

#include <cstdio>

std::string VersionText(unsigned major, unsigned minor)
{
    char text[24]; // two unsigned in hex and the colon: at most 8 + 1 + 8 characters
    std::snprintf(text, sizeof text, "%x:%x", major, minor);
    return text;
}
