/*
 * Defines the compare verb, which asks boards for their bootloader version and CRCs without
 * erasing or programming anything. It holds the help texts, the accepted option blocks and a run
 * function that passes everything to RunFileVerb as FileVerb::Compare. Like the other file verbs,
 * it is built once in a function-local static and returned by reference.
 */
#include "Verb.h"

#include "CliOptions.h"
#include "SharedOptions.h"
#include "VerbRun.h"
#include "RecordOptions.h"

namespace {

// The 2^64 comes from four 16-bit CRCs: all 4 * 16 = 64 bits must match by chance, against 16 bits
// (1 in 65,536) for a single CRC.
const char *const DESCRIPTION =
    "Erases and programs nothing: asks the board's bootloader for its version\n"
    "(READ_BOOT_INFO) and for its CRC of the file's range (READ_CRC), and reports whether it\n"
    "matches the file's, then for its CRC of each of 4 slices of the range (--crc-slices):\n"
    "a differing board matches by chance once in 2^64, not once in 65,536 as with one\n"
    "CRC-16. The file is read and validated first: a refused file contacts no board.";

const char *const EPILOGUE =
    "\n"
    "Output:\n"
    "  Standard output gets the board's version and whether its CRC matches the file's;\n"
    "  errors go to standard error, each starting with \"ostrelin-cli: error: \". With --json:\n"
    "  \"connected\", then \"matches\" (status 0) or \"differs\" (status 5) with \"crc\" (the\n"
    "  board's) and \"fileCrc\", or \"failed\" with \"status\" and \"reason\".\n"
    "\n"
    "Exit status:\n"
    "  0  the board's CRC matches the file's\n"
    "  1  usage error\n"
    "  2  the file cannot be read or is refused (nothing is sent)\n"
    "  3  the board did not answer READ_BOOT_INFO\n"
    "  5  the board's CRC differs from the file's, or it gave none; several boards: every\n"
    "     board answered and at least one differs\n"
    "  6  several boards: at least one failed (each board's status is in the summary)\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM\n"
    "\n"
    "Several boards (--ip more than once, a range, --boards):\n"
    "  One ostrelin-cli per board, at most --jobs at a time, as flash runs them; standard\n"
    "  output gets a summary table, --json each board's events with a \"board\" field, then\n"
    "  one \"summary\" event.\n";

// Talking to the boards and running several at once both happen in RunFileVerb; this function only
// chooses the Compare kind.
int Run(const OptionValues &values, const Invocation &call)
{
    return RunFileVerb(FileVerb::Compare, values, call);
}

} // namespace

const Verb &CompareVerb()
{
    // The help for ip and boards is reworded to speak of comparing. Compare takes no
    // UpgradeOptions or RecordOptionBlock, so RunCommandLine refuses an option from those as
    // another verb's; FleetOptions is what lets several addresses run at once.
    static const Verb verb{
        "compare",
        "Tell whether boards hold a file, erasing nothing",
        "FILE.hex",
        FILE_HELP,
        DESCRIPTION,
        EPILOGUE,
        Join({CommonOptions(),
              Reworded(AddressOptions(),
                       {{"ip", "The board's IPv4 address, dotted decimal without leading zeros (default "
                               "192.168.50.2); A.B.C.D-E is the boards D to E of the last number. Several --ip "
                               "compare several boards at once."},
                        {"boards", "Compare every board listed in FILE (- for standard input): one ADDRESS or "
                                   "ADDRESS:PORT a line, blank lines and # comments allowed. Adds to --ip; several "
                                   "--boards add up."}}),
              FleetOptions(), ConnectOptions(), SliceOptions(), DigestOptions(), FormatOptions(), DatabaseOptionBlock(), OutputOptions()}),
        Run,
    };
    return verb;
}
