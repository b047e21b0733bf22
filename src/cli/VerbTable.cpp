/*
 * Holds the help texts and the one table of verbs that drives ostrelin-cli's command line.
 * VerbTable() builds a function-local static vector on its first call and hands out a reference to
 * it, so the Verb pointers that FindVerb in Verbs.cpp returns stay valid for the whole process.
 * Each row gives a verb's help words, its old spelling and the long names of the options it
 * accepts. Verbs.cpp uses the rows both to print help and to refuse an option the verb does not
 * list before it respells the line.
 */
#include "VerbTable.h"

namespace {

// Shared as the argument help of flash, check, compare and station. VerbHelp hands it to
// QCommandLineParser as the help of the positional argument, beside the row's argument name
// FILE.hex.
const char *const FILE_HELP = "The Intel HEX firmware file; - reads it from standard input.";

// Head of 'ostrelin-cli flash --help', set as QCommandLineParser's application description. It is
// converted with fromLatin1, so it must stay plain ASCII, and its line breaks are written in by
// hand. The tries and delays named here are literal text that nothing in this file derives, so a
// default changed elsewhere leaves this text unchanged.
const char *const FLASH_DESCRIPTION =
    "Replaces the application firmware of a board over Ethernet, as the Ostrelin window does:\n"
    "asks its bootloader for its version (READ_BOOT_INFO, 200 tries 200 ms apart), has it\n"
    "erase the application flash (ERASE_FLASH, 3 tries 5000 ms apart) and sends the HEX\n"
    "file's records in batches (PROGRAM_FLASH, 3 tries 500 ms apart). The file is read and\n"
    "validated before anything is sent. On a lossy link, raise the tries with --program-tries\n"
    "and --erase-tries.";

// Appended by VerbHelp after Qt's option list, which is why it begins with a blank line;
// fromLatin1 again needs ASCII. The odds follow from CRC-16 arithmetic: one 16-bit CRC has 2^16 =
// 65,536 values, and four slice CRCs give 4 × 16 = 64 bits, hence 2^64. Each signal status is 128
// plus the signal number: SIGHUP 1 gives 129, SIGINT 2 gives 130 and SIGTERM 15 gives 143.
const char *const FLASH_EPILOGUE =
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

const char *const CHECK_DESCRIPTION =
    "Reads and validates an Intel HEX firmware file only, without the network: its records,\n"
    "data bytes and address ranges, the records outside the application flash, and the\n"
    "start, length and CRC that READ_CRC would send. Nothing is sent to any board.";

// Tail of the check help, which ends at status 2; a --sha256 mismatch shares that status with a
// refused file. The check row lists only --sha256, --quiet and --json, so Respell refuses any
// other option given with check before ParseCliOptions runs.
const char *const CHECK_EPILOGUE =
    "\n"
    "Output:\n"
    "  Standard output gets the file's figures, one a line; errors go to standard error,\n"
    "  each starting with \"ostrelin-cli: error: \". With --json the only event is\n"
    "  \"checked\" (records, dataRecords, dataBytes, ranges, start, length, crc and the file's\n"
    "  sha256) or \"failed\" with \"status\" and \"reason\".\n"
    "\n"
    "Exit status:\n"
    "  0  the file is good\n"
    "  1  usage error\n"
    "  2  the file cannot be read or is refused (or its SHA-256 is not the one --sha256 gives)\n";

// Head of 'ostrelin-cli compare --help', with the same 2^64 against 65,536 arithmetic as the flash
// epilogue. The compare row spells --compare the way check spells --check, so the file stays a
// plain positional argument.
const char *const COMPARE_DESCRIPTION =
    "Erases and programs nothing: asks the board's bootloader for its version\n"
    "(READ_BOOT_INFO) and for its CRC of the file's range (READ_CRC), and reports whether it\n"
    "matches the file's, then for its CRC of each of 4 slices of the range (--crc-slices):\n"
    "a differing board matches by chance once in 2^64, not once in 65,536 as with one\n"
    "CRC-16. The file is read and validated first: a refused file contacts no board.";

// Tail of the compare help. It lists no status 4 or 7, in step with the compare row, which takes
// neither the erase and program options nor --report and --junit.
const char *const COMPARE_EPILOGUE =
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
    "  5  the board's CRC differs from the file's, or it gave none\n"
    "  6  several boards: at least one failed or differs (each board's status is in the\n"
    "     summary)\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM\n"
    "\n"
    "Several boards (--ip more than once, a range, --boards):\n"
    "  One ostrelin-cli per board, at most --jobs at a time, as flash runs them; standard\n"
    "  output gets a summary table, --json each board's events with a \"board\" field, then\n"
    "  one \"summary\" event.\n";

// Head of 'ostrelin-cli scan --help'. RANGE, --rate, --tries and --timeout are the words the user
// sees; in the scan row, RANGE becomes the value of the old --scan option rather than a positional
// argument.
const char *const SCAN_DESCRIPTION =
    "Lists the bootloaders that answer READ_BOOT_INFO in RANGE: ADDRESS, MAJOR:MINOR (in\n"
    "hexadecimal, as the window prints it) and the round-trip time from the first request,\n"
    "sorted by address, then \"N bootloaders answered out of M addresses\". The requests go\n"
    "out --rate a second; an address that stays silent is asked --tries times, --timeout\n"
    "milliseconds apart.";

// Tail of the scan help, whose statuses stop at 3. The --quiet output described here matches the
// scan row's own quiet help, where ADDRESS:PORT appears only when --port is not the default, so
// that the output can serve as a --boards file.
const char *const SCAN_EPILOGUE =
    "\n"
    "Output:\n"
    "  With --quiet the addresses only, one a line: a boards file for --boards. With --json\n"
    "  one \"found\" event per board, then one \"scanned\" event.\n"
    "\n"
    "Exit status:\n"
    "  0  at least one bootloader answered\n"
    "  1  usage error (nothing is sent)\n"
    "  3  none answered, or no socket could be opened\n";

// Head of 'ostrelin-cli station --help'. Station is the only row with `station` set, which
// ParseCommandLine passes to ParseCliOptions. It has no old spelling, so its respelled line keeps
// the file and the options as given, and nothing in that line marks it as station.
const char *const STATION_DESCRIPTION =
    "Runs a production line's fixture: each slot (--ip, a range or --boards) is asked for its\n"
    "bootloader (READ_BOOT_INFO) every --poll ms through one socket while it waits. A board\n"
    "that answers gets its job, 'ostrelin-cli flash' in a child with --attempts and, unless\n"
    "--force, --skip-current (a board that holds the file already is left unchanged); its\n"
    "result is recorded, and the slot leaves the board alone until it has gone: until 3 polls\n"
    "in a row go unanswered (power-cycled into its application, or taken out). A board that\n"
    "stays is never flashed twice. The file is read and validated once, before any slot is\n"
    "asked: a refused file contacts no slot.";

// Tail of the station help. Here 0 also covers a run that handled no board, and 7 stops further
// boards after a record fails, which the flash epilogue states for a fleet as well.
const char *const STATION_EPILOGUE =
    "\n"
    "Output:\n"
    "  On a terminal, standard error shows a head line with the tally (handled, upgraded,\n"
    "  unchanged, failed, boards per hour) and one live line per slot: waiting, its job's\n"
    "  phase and percent, or its result and \"remove the board\". Standard output gets one line\n"
    "  per board result (with --quiet only the failed ones), nothing per poll, and at the end\n"
    "  \"N boards handled in S s: ...\". With --json: every job's event with a \"board\" field,\n"
    "  one \"result\" event per board (board, result, status, attempts, seconds, bootloader,\n"
    "  crc, boardCrc, mac, reason where known) and one \"summary\" event with the tally.\n"
    "\n"
    "  The station ends on SIGINT, SIGTERM or SIGHUP (jobs under way are stopped and recorded\n"
    "  interrupted; copies within 2 s of the first are the same stop, a later one kills them\n"
    "  at once), after --count boards, or after --idle-exit seconds without an answer from any\n"
    "  slot. Without those it runs until a signal.\n"
    "\n"
    "Exit status:\n"
    "  0  every board handled ended verified, upgraded, jumped or unchanged (or none was\n"
    "     handled)\n"
    "  1  usage error (nothing is sent)\n"
    "  2  the file cannot be read or is refused (nothing is sent)\n"
    "  3  no UDP socket could be opened\n"
    "  6  at least one board failed (each board's result is in the output and the records)\n"
    "  7  a record (--report, --junit) could not be written; then no further board is started\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM\n";

} // namespace

// TopHelp writes a usage line and a verbs line for each row in this order. FindVerb returns the
// first row whose name equals the argument, so a second row with the same name could never be
// reached.
const std::vector<Verb> &VerbTable()
{
    // Built once on the first call; C++11 makes this static initialization thread-safe, and
    // nothing changes the vector afterwards. Each row fills Verb in declaration order: name,
    // summary, argument, argument help, old spelling, argumentIsValue, description, epilogue,
    // options, and station last. Every option name must be one of CliOptionList's, since VerbHelp
    // asserts that it is found and Respell reads its value name. An option without its own help
    // shows the common text.
    static const std::vector<Verb> table = {
        {"flash",
         "Upgrade one board or many from an Intel HEX file",
         "FILE.hex",
         FILE_HELP,
         "",
         false,
         FLASH_DESCRIPTION,
         FLASH_EPILOGUE,
         {{"ip"},
          {"port"},
          {"boards"},
          {"jobs"},
          {"connect-timeout"},
          {"verify"},
          {"no-verify"},
          {"jump"},
          {"skip-current"},
          {"attempts"},
          {"crc-slices"},
          {"program-tries"},
          {"program-delay"},
          {"erase-tries"},
          {"erase-delay"},
          {"sha256"},
          {"report"},
          {"junit"},
          {"quiet"},
          {"json"}}},
        {"check",
         "Read and validate a firmware file, without the network",
         "FILE.hex",
         FILE_HELP,
         "--check",
         false,
         CHECK_DESCRIPTION,
         CHECK_EPILOGUE,
         {{"sha256"},
          {"quiet", "Print only errors and the figures."},
          {"json", "One JSON object on standard output, \"checked\" or \"failed\", instead of the lines."}}},
        {"compare",
         "Tell whether boards hold a file, erasing nothing",
         "FILE.hex",
         FILE_HELP,
         "--compare",
         false,
         COMPARE_DESCRIPTION,
         COMPARE_EPILOGUE,
         {{"ip", "The board's IPv4 address, dotted decimal without leading zeros (default 192.168.50.2); "
                 "A.B.C.D-E is the boards D to E of the last number. Several --ip compare several boards at once."},
          {"port"},
          {"boards", "Compare every board listed in FILE (- for standard input): one ADDRESS or ADDRESS:PORT a "
                     "line, blank lines and # comments allowed. Adds to --ip; several --boards add up."},
          {"jobs"},
          {"connect-timeout"},
          {"crc-slices"},
          {"sha256"},
          {"quiet"},
          {"json"}}},
        {"scan",
         "List the bootloaders that answer in an address range",
         "RANGE",
         "A block (192.168.50.0/24, at most a /16, without its network and broadcast addresses), a range "
         "of the last octet (192.168.50.10-19) or one address.",
         "--scan",
         true,
         SCAN_DESCRIPTION,
         SCAN_EPILOGUE,
         {{"port"},
          {"rate"},
          {"tries"},
          {"timeout"},
          {"quiet", "The addresses only, one a line (ADDRESS:PORT when --port is not the default): a boards "
                    "file."},
          {"json", "One JSON object per line on standard output instead of the lines."}}},
        {"station",
         "Flash the boards of a fixture's slots as they come and go",
         "FILE.hex",
         FILE_HELP,
         "",
         false,
         STATION_DESCRIPTION,
         STATION_EPILOGUE,
         {{"ip", "A slot of the fixture: its board's IPv4 address, dotted decimal without leading zeros (default "
                 "192.168.50.2); A.B.C.D-E is the slots D to E of the last number. Give it once per slot."},
          {"port"},
          {"boards", "The fixture's slots listed in FILE (- for standard input): one ADDRESS or ADDRESS:PORT a "
                     "line, blank lines and # comments allowed. Adds to --ip; several --boards add up."},
          {"poll"},
          {"count"},
          {"idle-exit"},
          {"attempts", "Runs of the whole upgrade for a board that fails, each from READ_BOOT_INFO, 1..10 (default "
                       "3)."},
          {"force"},
          {"connect-timeout"},
          {"verify"},
          {"no-verify"},
          {"jump"},
          {"crc-slices"},
          {"program-tries"},
          {"program-delay"},
          {"erase-tries"},
          {"erase-delay"},
          {"sha256"},
          {"report"},
          {"junit"},
          {"quiet", "No live lines; of the board results only the failed and interrupted ones, and the closing "
                    "tally."},
          {"json", "One JSON object per line on standard output instead of the lines: the jobs' events, a "
                   "\"result\" per board, the \"summary\"."}},
         true},
    };
    // A reference, not a copy: callers compare against and point into this one table.
    return table;
}
