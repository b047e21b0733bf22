/*
 * Defines the station verb: its row in the verb list, with its help text, its exit status table
 * and the options it takes. Run hands everything to RunFileVerb with FileVerb::Station, so only
 * the option list is put together here. The options are the common ones, the address rows reworded
 * as fixture slots, the station block, a reworded --attempts, the connect, upgrade, timing, slice,
 * digest, format, record, database and serial blocks, and the output rows reworded.
 */
#include "Verb.h"

#include "CliOptions.h"
#include "SharedOptions.h"
#include "VerbRun.h"
#include "RecordOptions.h"
#include "StationOptions.h"

namespace {

// Both conditions for "gone" must hold: with --poll 200, three intervals are 0.6 s, so the 1.5 s
// decides; with --poll 1000, the 3 s of three intervals decide.
const char *const DESCRIPTION =
    "Runs a production line's fixture: each slot (--ip, a range or --boards) is asked for its\n"
    "bootloader (READ_BOOT_INFO) every --poll ms through one socket while it waits. A board\n"
    "that answers gets its job, a flash as 'ostrelin-cli flash' runs it, in this process with\n"
    "--attempts and, unless --force, --skip-current (a board that holds the file already is\n"
    "left unchanged); its result is recorded, and the slot leaves the board alone until it\n"
    "has gone (power-cycled into its application, or taken out). Any answer from the slot's\n"
    "address, however late, is presence; a board has gone after 3 --poll intervals and at\n"
    "least 1.5 s of silence. A board that stays is never flashed twice. The file is read and\n"
    "validated once, before any slot is asked: a refused file contacts no slot. Each slot is\n"
    "held by one station on the host (a lock in /run/lock/ostrelin, or\n"
    "$XDG_RUNTIME_DIR/ostrelin): a station given a held slot names it and its holder's\n"
    "process and refuses to start.";

// 129, 130 and 143 follow the shell convention of 128 plus the signal number: SIGHUP is 1, SIGINT
// 2 and SIGTERM 15.
const char *const EPILOGUE =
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
    "  slot. Without those it runs until a signal. SIGTERM or SIGINT while no board is under\n"
    "  way is the end of a shift: it ends with 0. When a board has gone, its address's\n"
    "  neighbour (ARP) entry is deleted, so that the next board in the slot is reached at\n"
    "  once with its own MAC (this needs CAP_NET_ADMIN).\n"
    "\n"
    "Exit status:\n"
    "  0  every board handled ended verified, upgraded, jumped or unchanged (or none was\n"
    "     handled), or the shift ended (SIGTERM, SIGINT) with no board under way\n"
    "  1  usage error (nothing is sent)\n"
    "  2  the file cannot be read or is refused (nothing is sent)\n"
    "  3  no UDP socket could be opened, or a slot is held by another station (nothing is sent)\n"
    "  6  at least one board failed (each board's result is in the output and the records)\n"
    "  7  a record (--report, --junit) could not be written; then no further board is started\n"
    "  129, 130, 143  stopped by SIGHUP, or by SIGINT, SIGTERM while boards were under way\n";

int Run(const OptionValues &values, const Invocation &call)
{
    // No checks are made here: the file, its validation and the slots are all left to RunFileVerb.
    return RunFileVerb(FileVerb::Station, values, call);
}

} // namespace

const Verb &StationVerb()
{
    // Built once on the first call and returned by reference, so every caller sees the same Verb.
    // Reworded changes help text only; each row's name and value name stay as the shared block
    // gives them.
    static const Verb verb{
        "station",
        "Flash the boards of a fixture's slots as they come and go",
        "FILE.hex",
        FILE_HELP,
        DESCRIPTION,
        EPILOGUE,
        Join({CommonOptions(),
              Reworded(AddressOptions(),
                       {{"ip", "A slot of the fixture: its board's IPv4 address, dotted decimal without leading zeros "
                               "(default 192.168.50.2); A.B.C.D-E is the slots D to E of the last number. Give it "
                               "once per slot."},
                        {"boards", "The fixture's slots listed in FILE (- for standard input): one ADDRESS or "
                                   "ADDRESS:PORT a line, blank lines and # comments allowed. Adds to --ip; several "
                                   "--boards add up."}}),
              StationOptionBlock(),
              Reworded(RetryOptions(), {{"attempts", "Runs of the whole upgrade for a board that fails, each from "
                                                     "READ_BOOT_INFO, 1..10 (default 3)."}}),
              ConnectOptions(), UpgradeOptions(), UpgradeTimingOptions(), SliceOptions(), DigestOptions(), FormatOptions(), RecordOptionBlock(), DatabaseOptionBlock(), SerialOptionBlock(),
              Reworded(OutputOptions(),
                       {{"quiet", "No live lines; of the board results only the failed and interrupted ones, and "
                                  "the closing tally."},
                        {"json", "One JSON object per line on standard output instead of the lines: the jobs' "
                                 "events, a \"result\" per board, the \"summary\"."}})}),
        Run,
    };
    return verb;
}
