/*
 * Builds the option rows that several verbs share. Each block function returns a new OptionBlock
 * by value, so a verb can pass it through Reworded to change help texts without touching another
 * verb's copy, and then Join the blocks into its own list. EveryOption gathers the old spellings
 * and every verb's rows into one list with one row per name, built once, so that a command line
 * can be read before its verb is known. Help texts that depend on constants, such as the default
 * port and the CRC slice limits, are formatted from them, so the text follows the constants.
 */
#include "SharedOptions.h"

#include "DefaultPort.h"
#include "Verification.h"
#include "Verb.h"

OptionBlock CommonOptions()
{
    return {
        {"help", "", "Print this help and end.", false, 'h'},
        {"version", "", "Print the version and end.", false, 'V'},
        {"verbose", "",
         "On standard error, each command sent and each answer with its round-trip time, and where each "
         "option's value came from; twice (-vv) also every datagram in hexadecimal.",
         false, 'v'},
        {"config", "FILE", "Read the defaults from FILE only, instead of ~/.config/ostrelin/ostrelin-cli.conf "
                           "and /etc/ostrelin/ostrelin-cli.conf."},
        {"no-config", "", "Read no config file."},
    };
}

OptionBlock AddressOptions()
{
    return {
        {"ip", "ADDRESS",
         "The board's IPv4 address, dotted decimal without leading zeros (default 192.168.50.2); A.B.C.D-E is "
         "the boards D to E of the last number. Several --ip upgrade several boards at once.",
         true},
        {"port", "N", QString("The bootloader's UDP port (default %1).").arg(DEFAULT_BOOTLOADER_PORT)},
        {"boards", "FILE",
         "Upgrade every board listed in FILE (- for standard input): one ADDRESS or ADDRESS:PORT a line, blank "
         "lines and # comments allowed. Adds to --ip; several --boards add up.",
         true},
    };
}

// Shared as the argument help of the verbs that take a firmware file, such as station.
const char *const FILE_HELP = "The firmware file: Intel HEX, ELF or Motorola S-records, told by its content, or a "
                              "raw binary with --base; - reads it from standard input.";

OptionBlock FleetOptions()
{
    return {{"jobs", "N", "With several boards: at most N of them at a time (default: all, up to 1000)."}};
}

OptionBlock RetryOptions()
{
    return {
        {"attempts", "N",
         "Run the whole upgrade up to N times, 1..10 (default 1): a run that fails at the board (no answer, a "
         "failed verification) starts again from READ_BOOT_INFO. A usage error, a refused file, a lost record "
         "and a stop are never run again."},
    };
}

OptionBlock ConnectOptions()
{
    return {
        {"connect-timeout", "SECONDS",
         "How long to try to reach the board: SECONDS / 0.2 READ_BOOT_INFO tries, at least 1 "
         "(default 40, the window's 200 tries)."},
    };
}

OptionBlock UpgradeTimingOptions()
{
    return {
        {"program-tries", "N", "PROGRAM_FLASH tries per batch, 1..1000 (default 3); raise it for a lossy link."},
        {"program-delay", "MS", "Milliseconds between PROGRAM_FLASH tries, 10..60000 (default 500)."},
        {"erase-tries", "N", "ERASE_FLASH tries, 1..1000 (default 3)."},
        {"erase-delay", "MS", "Milliseconds between ERASE_FLASH tries, 10..60000 (default 5000)."},
    };
}

OptionBlock UpgradeOptions()
{
    return {
        {"verify", "",
         "After programming, ask the board for its CRC (READ_CRC) and compare it with the file's. This is the "
         "default."},
        {"no-verify", "",
         "Do not ask the board for its CRC after programming: success then only means every batch was "
         "acknowledged."},
        {"jump", "",
         "After a successful upgrade (and verification), send JMP_TO_APP so the board starts its application "
         "without a power cycle (\"Power Cycle the board\" is then not printed)."},
    };
}

OptionBlock DigestOptions()
{
    // --sha256 refuses a second digest in its own words.
    return {
        {"sha256", "HEX",
         "The file's SHA-256 (64 hexadecimal digits): a file with another digest is refused (exit 2) and nothing "
         "is sent.",
         true},
    };
}

OptionBlock SliceOptions()
{
    // The limits and the default are filled in from Verification.h's constants, so the help states
    // them as they are.
    return {
        {"crc-slices", "N",
         QString("After the CRC of the file's whole range, ask the board for the CRC of each of N slices of it "
                 "(READ_CRC each, slices of at least %1 bytes), 1..%2 (default %3: a board whose flash differs "
                 "passes with a chance of 2^-64, not 1 in 65,536); 1 asks the whole range only. For the "
                 "verification, compare and --skip-current alike.")
             .arg(MIN_CRC_SLICE_BYTES)
             .arg(MAX_CRC_SLICES)
             .arg(DEFAULT_CRC_SLICES)},
    };
}

OptionBlock FormatOptions()
{
    return {
        {"format", "FORMAT",
         "Read the file as FORMAT: hex (Intel HEX), elf, srec (Motorola S-records) or bin (a raw binary, which "
         "needs --base). By default the file's content tells: ELF, S-records or Intel HEX."},
        {"base", "ADDRESS",
         "Read the file as a raw binary whose first byte goes to ADDRESS (0x9D000000 to 0x9D4FFFFF, the "
         "application flash; hexadecimal with 0x, or decimal)."},
    };
}

OptionBlock OutputOptions()
{
    return {
        {"quiet", "", "Print only errors and the final lines.", false, 'q'},
        {"json", "", "One JSON object per line on standard output for each event, instead of the lines above."},
    };
}

// Each pair replaces the help of the row with that name. A name that is not in the block changes
// nothing, and when a name is given twice the later text stays. The block is taken by value, so
// the caller's block is unchanged.
OptionBlock Reworded(OptionBlock block, std::initializer_list<std::pair<const char *, const char *>> texts)
{
    for (const auto &text : texts) {
        for (Option &each : block) {
            if (qstrcmp(each.name, text.first) == 0)
                each.help = QString::fromUtf8(text.second);
        }
    }
    return block;
}

const OptionBlock &EveryOption()
{
    // Built on the first call only, from AllVerbs(); later calls return the same list.
    static const OptionBlock all = [] {
        // The old spellings of check, compare and scan; --scan refuses a second range itself.
        OptionBlock rows{
            {"check", "", QString()},
            {"compare", "", QString()},
            {"scan", "RANGE", QString(), true},
        };
        for (const Verb &verb : AllVerbs()) {
            for (const Option &each : verb.options) {
                // The first row for a name wins: a row that several verbs share takes its help
                // from the verb listed first in AllVerbs(), with that verb's rewording.
                if (!FindOption(rows, each.name))
                    rows.push_back(each);
            }
        }
        return rows;
    }();
    return all;
}
