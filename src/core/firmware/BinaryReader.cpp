/*
 * Places a raw binary's bytes as one chunk at the user's base address, refusing an empty file or
 * one that runs past the 32-bit addresses; also tells whether a base lies in the application
 * flash.
 */
#include "BinaryReader.h"

#include "FirmwareContent.h"
#include "FlashLayout.h"

bool BaseInFlash(std::uint32_t base)
{
    // The subtraction comes after the lower check, so it cannot wrap.
    return base >= FLASH_IMAGE_BASE && base - FLASH_IMAGE_BASE < FLASH_IMAGE_SIZE;
}

std::string ReadBinary(const char *data, std::size_t size, std::uint32_t base, const std::string &name,
                       FirmwareContent &content)
{
    content = FirmwareContent{};
    content.format = FirmwareFormat::Binary;
    if (size == 0)
        return name + ": empty file, nothing to program";
    // Bytes past the image are sent and counted outside, as a HEX file's would be.
    if (std::uint64_t(base) + size > 0x100000000ull)
        return name + ": " + std::to_string(size) + " bytes from the base run past the end of the 32-bit addresses";
    content.Add(base, reinterpret_cast<const unsigned char *>(data), size);
    return {};
}
