/*
 * Writes READ_CRC's three fields low byte first; the caller's payload needs ten bytes free from
 * at.
 */
#include "CrcRequest.h"

std::size_t AppendCrcRequest(char *payload, std::size_t at, UINT start, UINT length, USHORT crc)
{
    for (int i = 0; i < 4; ++i)
        payload[at++] = static_cast<char>((start >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        payload[at++] = static_cast<char>((length >> (8 * i)) & 0xFF);
    // CRC 0x1234 goes out as 0x34, then 0x12.
    payload[at++] = static_cast<char>(crc & 0xFF);
    payload[at++] = static_cast<char>(crc >> 8);
    return at;
}
