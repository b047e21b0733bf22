#pragma once

#include <cstddef>
#include <cstdint>

// Integer widths the bootloader protocol is written in.
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using USHORT = std::uint16_t;
using UINT = std::uint32_t;
using INT = std::int32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Command code, first payload byte of every request and response.
enum T_COMMANDS : BYTE {
    READ_BOOT_INFO = 1,
    ERASE_FLASH = 2,
    PROGRAM_FLASH = 3,
    READ_CRC = 4,
    JMP_TO_APP = 5,
};

// The commands whose progress is the tries made of those allowed; PROGRAM_FLASH's is its
// records.
constexpr bool ProgressInTries(BYTE command)
{
    return command == READ_BOOT_INFO || command == ERASE_FLASH || command == READ_CRC || command == JMP_TO_APP;
}

// Engine events, one callback slot each.
enum T_CallBacks {
    ON_READ_BOOT_INFO = 0,
    ON_ERASE_FLASH,
    ON_READ_CRC,
    ON_PROGRAM_FLASH,
    ON_PROGRAM_FLASH_COMPLETED,
    ON_READ_BOOT_INFO_NOACK,
    ON_ERASE_FLASH_NOACK,
    ON_READ_CRC_NOACK,
    ON_PROGRAM_FLASH_NOACK,
};

// `args` points at engine-owned bytes that are valid only during the call.
using callback_t = void (*)(int nargs, void *args);

enum T_PORTTYPE : UINT {
    USB = 0,
    COM = 1,
    ETH = 2,
};

// Frame control bytes.
constexpr unsigned char SOH = 0x01;
constexpr unsigned char EOT = 0x04;
constexpr unsigned char DLE = 0x10;

// Sizes of the engine's fixed buffers.
constexpr std::size_t TX_BUFFER_SIZE = 1000;
constexpr std::size_t RX_BUFFER_SIZE = 255;
// Bytes of a datagram the worker reads: an answer is never longer.
constexpr std::size_t RX_DATAGRAM_BYTES = 245;
