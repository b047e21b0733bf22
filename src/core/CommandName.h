#pragma once

// The name of a command code as the protocol calls it ("READ_BOOT_INFO"), for
// transcripts and messages; null for a code that is no command.
const char *KnownCommandName(int command);
