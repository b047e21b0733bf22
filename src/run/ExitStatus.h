#pragma once

// Exit statuses of ostrelin-cli; scripts and production lines act on them.
enum class ExitStatus : int {
    Upgraded = 0,          // also: --check found the file good, --help, --version
    UsageError = 1,        // bad options or arguments; nothing was read or sent
    FileRefused = 2,       // the HEX file cannot be read or is refused; nothing was sent
    NoBoard = 3,           // READ_BOOT_INFO went unanswered (or no UDP socket could be opened)
    CommandUnanswered = 4, // ERASE_FLASH or a PROGRAM_FLASH batch went unanswered
    VerifyFailed = 5,      // READ_CRC reported another CRC than the file's or none, or went unanswered
    SomeBoardFailed = 6,   // several boards: at least one failed; the summary has each one's status
    RecordLost = 7,        // a record (--report, --junit) could not be written; if at the start, nothing was sent
    // 128 + the signal: SIGHUP 129, SIGINT 130, SIGTERM 143; the board may be partly programmed.
    Interrupted = 128,
};

constexpr int Code(ExitStatus status)
{
    return static_cast<int>(status);
}
