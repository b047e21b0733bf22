#pragma once

// The JSON events of ostrelin-cli (--json, also --check, --compare, --scan, many
// boards and the station): one object per line, its kind in the "event" field. Those that write the
// events and those that read them back take the names from here; docs/events.schema.json
// describes every event with its fields, and a name added here goes there too.

namespace EventName {
// A run: --check, an upgrade, --compare.
inline constexpr char Checked[] = "checked";
inline constexpr char Connected[] = "connected";
inline constexpr char Erased[] = "erased";
inline constexpr char Progress[] = "progress";
inline constexpr char Verifying[] = "verifying"; // READ_CRC sent after programming
// --skip-current: the board does not hold the file; the upgrade goes on.
inline constexpr char Compared[] = "compared";
// --attempts: an attempt failed and the next one starts.
inline constexpr char Retrying[] = "retrying";
// The final events, the ones with a "status": exactly one ends a run.
inline constexpr char Upgraded[] = "upgraded";
inline constexpr char Verified[] = "verified";
inline constexpr char Jumped[] = "jumped";
inline constexpr char Unchanged[] = "unchanged"; // --skip-current: the board held the file already
inline constexpr char Matches[] = "matches";
inline constexpr char Differs[] = "differs";
inline constexpr char Failed[] = "failed";
inline constexpr char Interrupted[] = "interrupted";
// Many boards: every board's events with a "board" field, then the summary.
inline constexpr char Summary[] = "summary";
// The station: one per board it handled, as its record has it; the summary at its end.
inline constexpr char Result[] = "result";
// --scan: one per board that answered, then the end.
inline constexpr char Found[] = "found";
inline constexpr char Scanned[] = "scanned";
} // namespace EventName

namespace EventField {
inline constexpr char Event[] = "event";
inline constexpr char Status[] = "status"; // the exit status, in final events only
inline constexpr char Reason[] = "reason";
inline constexpr char Seconds[] = "seconds";
// --attempts: the runs made for the board (final events); the attempt that failed, of how many.
inline constexpr char Attempts[] = "attempts";
inline constexpr char Attempt[] = "attempt";
inline constexpr char Of[] = "of";
// The bootloader.
inline constexpr char Major[] = "major";
inline constexpr char Minor[] = "minor";
inline constexpr char Version[] = "version";
// The file and its programming.
inline constexpr char File[] = "file";
inline constexpr char Records[] = "records";
inline constexpr char Total[] = "total";
inline constexpr char Bytes[] = "bytes";
inline constexpr char TotalBytes[] = "totalBytes";
inline constexpr char Percent[] = "percent";
inline constexpr char DataRecords[] = "dataRecords";
inline constexpr char DataBytes[] = "dataBytes";
inline constexpr char OutsideRecords[] = "outsideRecords";
inline constexpr char OutsideBytes[] = "outsideBytes";
inline constexpr char Outside[] = "outside";
inline constexpr char Ranges[] = "ranges";
// READ_CRC's range and the CRCs.
inline constexpr char Start[] = "start";
inline constexpr char Length[] = "length";
inline constexpr char Crc[] = "crc";       // the board's, except in "checked"
inline constexpr char Sha256[] = "sha256"; // of the file's bytes
inline constexpr char Format[] = "format"; // the file's: hex, elf, srec, bin
inline constexpr char FileCrc[] = "fileCrc";
inline constexpr char Verified[] = "verified";
// The slices of the range checked after the whole range, and the first that did not match.
inline constexpr char Slices[] = "slices";
inline constexpr char Slice[] = "slice";
inline constexpr char Jumped[] = "jumped"; // "unchanged": JMP_TO_APP was sent
// Many boards.
inline constexpr char Board[] = "board";
inline constexpr char Boards[] = "boards";
inline constexpr char Result[] = "result";
inline constexpr char Mac[] = "mac"; // the board's MAC address, where the host knows it
inline constexpr char Serial[] = "serial"; // --serial-at: the serial number written into the board
// The station's results and tally.
inline constexpr char Bootloader[] = "bootloader"; // MAJOR:MINOR, as in the records
inline constexpr char BoardCrc[] = "boardCrc";
inline constexpr char Handled[] = "handled";
inline constexpr char UpgradedCount[] = "upgraded"; // verified, upgraded or jumped
inline constexpr char UnchangedCount[] = "unchanged";
inline constexpr char FailedCount[] = "failed";
inline constexpr char InterruptedCount[] = "interrupted";
inline constexpr char BoardsPerHour[] = "boardsPerHour";
// --scan.
inline constexpr char Address[] = "address";
inline constexpr char RttMs[] = "rttMs";
inline constexpr char Requests[] = "requests";
inline constexpr char Range[] = "range";
inline constexpr char Port[] = "port";
inline constexpr char Answered[] = "answered";
inline constexpr char Addresses[] = "addresses";
inline constexpr char Sent[] = "sent";
inline constexpr char Unreachable[] = "unreachable";
} // namespace EventField
