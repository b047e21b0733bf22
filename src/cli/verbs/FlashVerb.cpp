/*
 * Defines the flash verb, which upgrades one board or many from a firmware file. It holds the long
 * help text, which sets out the verb's output lines, JSON events and exit statuses, along with the
 * option blocks it accepts and a run function that hands everything to RunFileVerb as
 * FileVerb::Flash. The Verb is built once in a function-local static and returned by reference.
 */
#include "Verb.h"

#include "CliOptions.h"
#include "SharedOptions.h"
#include "VerbRun.h"
#include "RecordOptions.h"

namespace {

// The tries and intervals in this text are words only; nothing here reads them. For example, 200
// tries 200 ms apart means about 40 s of asking for READ_BOOT_INFO.
const char *const DESCRIPTION =
    "Replaces the application firmware of a board over Ethernet, as the Ostrelin window does:\n"
    "asks its bootloader for its version (READ_BOOT_INFO, 200 tries 200 ms apart), has it\n"
    "erase the application flash (ERASE_FLASH, 3 tries 5000 ms apart) and sends the HEX\n"
    "file's records in batches (PROGRAM_FLASH, 3 tries 500 ms apart). The file is read and\n"
    "validated before anything is sent. On a lossy link, raise the tries with --program-tries\n"
    "and --erase-tries.";

// The epilogue lists the exact output lines, JSON events and exit statuses of the verb. Statuses
// 129, 130 and 143 are 128 plus SIGHUP (1), SIGINT (2) and SIGTERM (15), the same 128 + signal
// rule that StationTally::Status applies. Four slices of a 16-bit CRC give 64 bits to match, hence
// 1 in 2^64, while --crc-slices 1 leaves 1 in 65,536.
const char *const EPILOGUE =
    "\n"
    "Output:\n"
    "  Standard output gets the window's lines (\"Conected to Bootloader ver info MAJOR:MINOR\",\n"
    "  \"Erasing flash...\", \"Flash erased, starting firmware download...\",\n"
    "  \"FIRMWARE SUCCESSFULLY UPGRADED\", \"Power Cycle the board\", \"Unable to connect to the\n"
    "  board\", \"Something went wrong in firmware upgrade process\") and the outcome of\n"
    "  --verify and --jump. Standard error gets the progress (one live line on a terminal,\n"
    "  otherwise a line at each phase and at most every 2 s) and errors, each starting with\n"
    "  \"ostrelin-cli: error: \".\n"
    "\n"
    "  Verification (the default): after programming, the board's CRC of the programmed\n"
    "  range (READ_CRC, 3 tries 2000 ms apart) is compared with the file's, then its CRC of\n"
    "  each of 4 slices of the range (--crc-slices N; 1: the whole range only), so that\n"
    "  success is never reported for a board that holds something else: one CRC-16 lets\n"
    "  a differing board pass once in 65,536, four slices once in 2^64. A board that answers\n"
    "  READ_CRC without a CRC fails the run (exit 5, \"FIRMWARE NOT VERIFIED: the board did\n"
    "  not report a CRC (use --no-verify for a board that cannot)\"), and so does one that\n"
    "  answers the whole range but not a slice, or a slice without a CRC (the slice, its\n"
    "  start and length named). --no-verify skips the check.\n"
    "\n"
    "  With --json, standard output gets one JSON object per line instead of the lines:\n"
    "\n"
    "    {\"event\":\"connected\",\"major\":1,\"minor\":0,\"version\":\"1:0\"}\n"
    "\n"
    "    {\"event\":\"erased\"}\n"
    "\n"
    "    {\"event\":\"progress\",\"records\":R,\"total\":T,\"bytes\":B,\"totalBytes\":N,\"percent\":P}\n"
    "\n"
    "  (each time the whole percentage changes, for the last batch, and at least once a\n"
    "  second while the figures move)\n"
    "\n"
    "    {\"event\":\"verifying\",\"start\":S,\"length\":L,\"fileCrc\":C}\n"
    "\n"
    "  (when READ_CRC is sent, unless --no-verify) and one final event: \"upgraded\",\n"
    "  \"verified\", \"jumped\", \"unchanged\" (status 0), \"failed\" with \"status\" and\n"
    "  \"reason\", or \"interrupted\" with \"status\"; all but \"interrupted\" with \"attempts\",\n"
    "  the runs made.\n"
    "\n"
    "  With --skip-current the board's CRC of the file's range is asked first, after\n"
    "  READ_BOOT_INFO (READ_CRC). A board that holds the file ends \"FIRMWARE UNCHANGED:\n"
    "  the board already holds FILE (CRC 0x....)\" (--json: \"unchanged\"), neither erased\n"
    "  nor programmed, and is started with --jump; any other (another CRC, none, no\n"
    "  answer) is upgraded in the same session (--json: \"compared\" first).\n"
    "\n"
    "  With --attempts N a run that fails at the board (no answer to READ_BOOT_INFO,\n"
    "  ERASE_FLASH, PROGRAM_FLASH or READ_CRC, a failed verification) starts again from\n"
    "  READ_BOOT_INFO, up to N runs in all; standard error says \"attempt 1 of N failed:\n"
    "  REASON; trying again\" (--json: \"retrying\" with \"attempt\", \"of\" and\n"
    "  \"reason\"). The exit status is the last run's.\n"
    "\n"
    "  SIGINT, SIGTERM and SIGHUP stop the run: nothing more is sent, and it ends with\n"
    "  \"interrupted: the board may be partly programmed; run it again\". Copies within 2 s\n"
    "  of the first (a wrapper's and its group's) are the same stop; a later one forces\n"
    "  the exit.\n"
    "\n"
    "Exit status:\n"
    "  0  upgraded (verified unless --no-verify; started with --jump), or unchanged\n"
    "     (--skip-current)\n"
    "  1  usage error\n"
    "  2  the file cannot be read or is refused (nothing is sent)\n"
    "  3  the board did not answer READ_BOOT_INFO\n"
    "  4  ERASE_FLASH or PROGRAM_FLASH went unanswered\n"
    "  5  verification failed: another CRC, no CRC in the answer, or no answer to READ_CRC\n"
    "  6  several boards: at least one failed (each board's status is in the summary)\n"
    "  7  a record (--report, --junit) could not be written; at the start, before anything\n"
    "     is sent, or after a board's end (a fleet then starts no further board)\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM; the board may be partly programmed\n"
    "\n"
    "Several boards (--ip more than once, a range, --boards):\n"
    "  The file is validated once (a refused file contacts no board), then one ostrelin-cli\n"
    "  per board runs with the same options, at most --jobs at a time. Standard error shows\n"
    "  a live line per board on a terminal, otherwise a line per board event of note;\n"
    "  standard output gets a summary table (board, bootloader version, seconds, CRC,\n"
    "  result). With --json: each board's events with a \"board\" field, then one \"summary\"\n"
    "  event. Every board gets --attempts, --skip-current and --crc-slices; the summary\n"
    "  counts the unchanged boards and names the attempts of a board that needed more\n"
    "  than one.\n"
    "  Ctrl-C or SIGTERM stops every board; unfinished ones are listed as interrupted\n"
    "  (their flash may be partly programmed: run again).\n";

// Connecting, erasing, programming, verifying, retrying and running fleets all happen in
// RunFileVerb; this function only chooses the Flash kind.
int Run(const OptionValues &values, const Invocation &call)
{
    return RunFileVerb(FileVerb::Flash, values, call);
}

} // namespace

const Verb &FlashVerb()
{
    // The fields go in the same order as the other verbs': name, one-line summary, argument,
    // FILE_HELP, the two texts, the joined options and Run. skip-current is declared here rather
    // than in a shared block. UpgradeOptions, RetryOptions, UpgradeTimingOptions,
    // RecordOptionBlock and SerialOptionBlock are blocks that check and compare do not take, so
    // RunCommandLine refuses those options there and names their owners.
    static const Verb verb{
        "flash",
        "Upgrade one board or many from a firmware file",
        "FILE.hex",
        FILE_HELP,
        DESCRIPTION,
        EPILOGUE,
        Join({CommonOptions(), AddressOptions(), FleetOptions(), ConnectOptions(), UpgradeOptions(),
              {{"skip-current", "",
                "Compare first: ask the board for its CRC of the file's range (READ_CRC, as compare does). A board "
                "that holds the file already is neither erased nor programmed (\"unchanged\", exit 0; with --jump it "
                "is started); any other is upgraded in the same session."}},
              RetryOptions(), UpgradeTimingOptions(), SliceOptions(), DigestOptions(), FormatOptions(), RecordOptionBlock(), DatabaseOptionBlock(), SerialOptionBlock(), OutputOptions()}),
        Run,
    };
    // The static lives for the whole program, so the reference stays valid for every caller.
    return verb;
}
