/*
 * Defines the check verb, which only reads and validates a file: its help texts, the option blocks
 * it accepts, and a run function that hands the parsed options to RunFileVerb as FileVerb::Check.
 * The Verb is built once in a function-local static and returned by reference.
 */
#include "Verb.h"

#include "CliOptions.h"
#include "SharedOptions.h"
#include "VerbRun.h"

namespace {

const char *const DESCRIPTION =
    "Reads and validates a firmware file only, without the network: its format (and an ELF\n"
    "file's loadable segments, an S-record file's header), its records, data bytes and\n"
    "address ranges, the records outside the application flash, and the start, length and\n"
    "CRC that READ_CRC would send. Nothing is sent to any board.";

const char *const EPILOGUE =
    "\n"
    "Output:\n"
    "  Standard output gets the file's figures, one a line; errors go to standard error,\n"
    "  each starting with \"ostrelin-cli: error: \". With --json the only event is\n"
    "  \"checked\" (format, records, dataRecords, dataBytes, ranges, start, length, crc and\n"
    "  the file's sha256) or \"failed\" with \"status\" and \"reason\".\n"
    "\n"
    "Exit status:\n"
    "  0  the file is good\n"
    "  1  usage error\n"
    "  2  the file cannot be read or is refused (or its SHA-256 is not the one --sha256 gives)\n";

int Run(const OptionValues &values, const Invocation &call)
{
    return RunFileVerb(FileVerb::Check, values, call);
}

} // namespace

const Verb &CheckVerb()
{
    // Reworded keeps the shared output options but gives quiet and json help that says what this
    // verb prints. Check takes no address or fleet options, so RunCommandLine refuses --ip here
    // and names the verbs that take it.
    static const Verb verb{
        "check",
        "Read and validate a firmware file, without the network",
        "FILE.hex",
        FILE_HELP,
        DESCRIPTION,
        EPILOGUE,
        Join({CommonOptions(), DigestOptions(), FormatOptions(),
              Reworded(OutputOptions(),
                       {{"quiet", "Print only errors and the figures."},
                        {"json", "One JSON object on standard output, \"checked\" or \"failed\", instead of the "
                                 "lines."}})}),
        Run,
    };
    return verb;
}
