/*
 * Turns a command code into its protocol name through one switch over the five commands; any other
 * code gets null.
 */
#include "CommandName.h"

#include "BootLoaderTypes.h"

const char *KnownCommandName(int command)
{
    switch (command) {
    case READ_BOOT_INFO: return "READ_BOOT_INFO";
    case ERASE_FLASH: return "ERASE_FLASH";
    case PROGRAM_FLASH: return "PROGRAM_FLASH";
    case READ_CRC: return "READ_CRC";
    case JMP_TO_APP: return "JMP_TO_APP";
    default: return nullptr;
    }
}
