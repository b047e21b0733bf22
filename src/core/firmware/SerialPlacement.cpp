/*
 * Reads and checks the serial number options. A placement's bytes must lie wholly in the
 * application flash, and a serial must fit in its byte count. Addresses pass through
 * ProgramAddress, so either written form is accepted. PlacementError is shared by the parse from
 * text and the check of numbers already held. Each function returns an empty string when good,
 * else a reason naming the option.
 */
#include "SerialPlacement.h"

#include "FlashLayout.h"
#include "NumberText.h"
#include "PrintfText.h"

namespace {

// One past the image's last byte.
constexpr std::uint32_t FLASH_IMAGE_END = FLASH_IMAGE_BASE + FLASH_IMAGE_SIZE;

std::string NotInFlash(const std::string &at)
{
    return Format(
        "--serial-at %s: not in the application flash (0x%08X-0x%08X, or 0x%08X-0x%08X as HEX files write it)",
        at.c_str(), FLASH_IMAGE_BASE, FLASH_IMAGE_END - 1, FLASH_IMAGE_BASE & 0x7FFFFFFFu,
        (FLASH_IMAGE_END - 1) & 0x7FFFFFFFu);
}

// Why the placement cannot be, with the address as the user wrote it.
std::string PlacementError(const std::string &at, std::uint32_t address, unsigned bytes)
{
    // ReadSerialPlacement bounds the count already; this matters for CheckSerialPlacement.
    if (bytes < 1 || bytes > MAX_SERIAL_BYTES)
        return Format("--serial-bytes %u: not a number of bytes from 1 to %u", bytes, MAX_SERIAL_BYTES);
    const std::uint32_t device = ProgramAddress(address);
    if (device < FLASH_IMAGE_BASE || device >= FLASH_IMAGE_END)
        return NotInFlash(at);
    // Summed in 64 bits so the end cannot wrap: 4 bytes from FLASH_IMAGE_END - 2 reach 2 past the
    // end and are refused.
    if (std::uint64_t(device) + bytes > FLASH_IMAGE_END)
        return Format("--serial-at %s: %u bytes from there (--serial-bytes %u) run past the end of the application "
                      "flash at 0x%08X",
                      at.c_str(), bytes, bytes, FLASH_IMAGE_END - 1);
    return {};
}

} // namespace

std::string ReadSerialPlacement(std::string_view at, std::optional<std::string_view> bytes, SerialPlacement &placement)
{
    const std::optional<std::uint64_t> address = ParseUnsignedText(at, 0xFFFFFFFFu);
    if (!address)
        return "--serial-at " + std::string(at) + ": not an address (hexadecimal with 0x, or decimal)";
    unsigned count = DEFAULT_SERIAL_BYTES;
    if (bytes) {
        const std::optional<std::uint64_t> n = ParseBoundedNumber(*bytes, 1, MAX_SERIAL_BYTES);
        if (!n)
            return "--serial-bytes " + std::string(*bytes)
                   + Format(": not a number of bytes from 1 to %u", MAX_SERIAL_BYTES);
        count = unsigned(*n);
    }
    // Checked with the text as written so the message shows it. `placement` is only written after
    // every check passes.
    const std::string wrong = PlacementError(std::string(at), std::uint32_t(*address), count);
    if (!wrong.empty())
        return wrong;
    placement.address = ProgramAddress(std::uint32_t(*address));
    placement.bytes = count;
    return {};
}

std::string CheckSerialPlacement(const SerialPlacement &placement)
{
    // ReadSerialPlacement only stores normalized addresses, so any other form is refused here.
    if (placement.address != ProgramAddress(placement.address))
        return NotInFlash(Format("0x%08X", placement.address));
    return PlacementError(Format("0x%08X", placement.address), placement.address, placement.bytes);
}

std::uint64_t LargestSerial(unsigned bytes)
{
    // Shifting a 64-bit value by 64 is undefined, so 8 or more bytes give all ones; 2 bytes give
    // 0xFFFF.
    return bytes >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * bytes)) - 1;
}

std::string SerialFitError(const SerialPlacement &placement, std::uint64_t serial)
{
    if (serial <= LargestSerial(placement.bytes))
        return {};
    return Format("serial %llu does not fit in %u bytes (--serial-bytes %u: at most %llu)",
                  static_cast<unsigned long long>(serial), placement.bytes, placement.bytes,
                  static_cast<unsigned long long>(LargestSerial(placement.bytes)));
}

std::string ReadSerialFirst(std::string_view text, const SerialPlacement &placement, std::uint64_t &first)
{
    // Any 64-bit value parses; the fit is then checked against the placement's byte count.
    const std::optional<std::uint64_t> value = ParseUnsignedText(text, ~std::uint64_t(0));
    if (!value)
        return "--serial-first " + std::string(text) + ": not a number (decimal, or hexadecimal with 0x)";
    const std::string wrong = SerialFitError(placement, *value);
    if (!wrong.empty())
        return "--serial-first " + std::string(text) + ": " + wrong;
    first = *value;
    return {};
}
