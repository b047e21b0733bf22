/*
 * Declares the four serial options with their help texts and reads them into a SerialOptions.
 * ReadSerialOptions first refuses any of them given without --serial-at or without --db, then
 * parses the placement, the first serial and the pool. The caller's options are written only when
 * everything parses, or with the defaults when --serial-at is absent.
 */
#include "SerialOptions.h"

#include "OptionValues.h"

#include <limits>

namespace {

// The list includes serial-at itself, so --serial-at given without --db is caught by the same
// loop.
const char *const NAMES[] = {"serial-at", "serial-bytes", "serial-first", "serial-pool"};

} // namespace

OptionBlock SerialOptionBlock()
{
    return {
        {"serial-at", "ADDRESS",
         "Give each board to be programmed the next serial number of the database's pool (--db), taken before "
         "anything of it is erased, and write it into the board's own image at ADDRESS of the application flash "
         "(0x... or decimal, 0x9D... or 0x1D...), replacing the file's bytes there or added where the file has "
         "none; verification and --skip-current check the board's own image. A board whose MAC the host knows and "
         "that holds a serial of the pool gets it again. A serial that went into no board is void, never handed "
         "out again."},
        {"serial-bytes", "N", "The serial's bytes at --serial-at, least significant first, 1..8 (default 4)."},
        {"serial-first", "N", "A new pool's first serial (default 1)."},
        {"serial-pool", "NAME", "The pool the serials come from (default: default); each counts on its own."},
    };
}

bool ReadSerialOptions(const OptionValues &parser, bool hasDb, SerialOptions &options, QString &message)
{
    const bool at = parser.isSet("serial-at");
    for (const char *name : NAMES) {
        if (!parser.isSet(name))
            continue;
        // Since `at` is true whenever serial-at is set, only the other three names can reach this
        // branch.
        if (!at) {
            message = QString("--%1 needs --serial-at ADDRESS").arg(name);
            return false;
        }
        if (!hasDb) {
            message = QString("--%1 needs --db URL: the serials come from the factory's database").arg(name);
            return false;
        }
    }
    SerialOptions read;
    // Without --serial-at, the defaults are returned: requested false, first 1, pool "default".
    if (!at) {
        options = read;
        return true;
    }
    read.requested = true;
    const std::string address = parser.value("serial-at").toStdString();
    std::optional<std::string> bytes;
    if (parser.isSet("serial-bytes"))
        bytes = parser.value("serial-bytes").toStdString();
    // --serial-bytes is passed only when given, so ReadSerialPlacement can apply its own default.
    // An empty string means success.
    std::string error = ReadSerialPlacement(address, bytes ? std::optional<std::string_view>(*bytes) : std::nullopt,
                                            read.placement);
    // --serial-first is read only after a good placement, because ReadSerialFirst takes the
    // placement. Any value above 9223372036854775807 is refused here, whatever width the placement
    // allows.
    if (error.empty() && parser.isSet("serial-first")) {
        const std::string first = parser.value("serial-first").toStdString();
        error = ReadSerialFirst(first, read.placement, read.first);
        // The database counts in signed 64 bits.
        if (error.empty() && read.first > std::uint64_t(std::numeric_limits<qint64>::max()))
            error = "--serial-first " + first + ": over the database's largest serial "
                    + std::to_string(std::numeric_limits<qint64>::max());
    }
    if (!error.empty()) {
        message = QString::fromStdString(error);
        return false;
    }
    if (parser.isSet("serial-pool")) {
        read.pool = parser.value("serial-pool");
        // An explicitly empty --serial-pool is an error rather than a fallback to "default".
        if (read.pool.isEmpty()) {
            message = "--serial-pool: no name";
            return false;
        }
    }
    // `options` is assigned only here and on the early return above, so on every false return the
    // caller's options are left as they were.
    options = read;
    return true;
}
