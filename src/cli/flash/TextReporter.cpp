/*
 * Prints a run's progress and outcome as plain text on the Console's standard output. Progress
 * lines are dropped with --quiet: the connection, the erase start and the compare verdict. Lines
 * that state or qualify an outcome print regardless: unchanged, records outside the CRC, verified,
 * upgraded and jumped. Checked builds the whole --check report in one string and writes it with a
 * single Out call. Finished prints either the CRC verdict for a Matches or Differs outcome or the
 * window's final line for the result.
 */
#include "TextReporter.h"

#include "Console.h"
#include "FirmwareFile.h"
#include "TextFormat.h"

void TextReporter::Checked(const std::string &file, const FirmwareFigures &f)
{
    std::string text = "file: " + file + "\n";
    text += std::string("format: ") + FormatName(f.origin.format) + "\n";
    if (f.origin.format == FirmwareFormat::SRecord)
        text += "header: " + f.origin.header + "\n";
    for (const ElfSegment &s : f.origin.segments)
        text += Format("segment %u: load 0x%08X, run 0x%08X, file %llu bytes, memory %llu bytes, %s\n", s.index,
                       s.load, s.run, static_cast<unsigned long long>(s.fileSize),
                       static_cast<unsigned long long>(s.memSize),
                       s.inFlash ? "in the flash" : s.partly ? "partly outside the flash" : "outside the flash");
    text += Format("records: %u\n", f.records);
    text += Format("data records: %u\n", f.dataRecords);
    text += Format("data bytes: %llu\n", static_cast<unsigned long long>(f.dataBytes));
    for (const AddressRange &r : f.ranges)
        text += Format("range: 0x%08X-0x%08X (%u bytes)\n", r.start, r.start + r.length - 1, r.length);
    // A file without data ranges still gets a range line, so every report carries that key.
    if (f.ranges.empty())
        text += "range: none\n";
    if (f.outsideRecords > 0)
        text +=
            Format("outside the flash image: %u data record%s, %llu bytes (sent, but READ_CRC cannot check them)\n",
                   f.outsideRecords, f.outsideRecords == 1 ? "" : "s", static_cast<unsigned long long>(f.outsideBytes));
    for (const AddressRange &r : f.outside)
        text += Format("outside: 0x%08X-0x%08X (%u bytes)\n", r.start, r.start + r.length - 1, r.length);
    text += Format("READ_CRC start: 0x%08X\n", f.crcStart);
    text += Format("READ_CRC length: %u\n", f.crcLength);
    text += Format("READ_CRC crc: 0x%04X\n", f.crc);
    console_.Out(text);
}

void TextReporter::Connected(unsigned major, unsigned minor)
{
    if (!quiet_)
        console_.Out("\nConected to Bootloader ver info " + VersionText(major, minor) + "\nErasing flash...\n");
}

void TextReporter::Comparing(unsigned major, unsigned minor, const FlashRange &)
{
    if (!quiet_)
        console_.Out("\nConected to Bootloader ver info " + VersionText(major, minor) + "\n");
}

void TextReporter::Compared(const FlashRange &range, const std::optional<Verification> &v)
{
    if (quiet_)
        return;
    // The reason starts as no answer and is narrowed by the verification. A slice result uses its
    // own words, a Differs outcome spells out both CRCs, and any other verdict means the board
    // reported no CRC.
    std::string why = "No answer to READ_CRC";
    if (v && v->slice)
        why = Capitalized(v->Words());
    else if (v && v->outcome == VerifyOutcome::Differs)
        why = Format("The board's CRC 0x%04X differs from the file's 0x%04X (start 0x%08X, length %u)",
                     unsigned(v->boardCrc), unsigned(range.crc), unsigned(range.start), unsigned(range.length));
    else if (v)
        why = "The board did not report a CRC";
    console_.Out(why + ": upgrading\nErasing flash...\n");
}

// A final line: printed with --quiet too.
void TextReporter::Unchanged(const std::string &file, const Verification &v, bool jumpFollows)
{
    // The name as it is, however long.
    console_.Out("\n\nFIRMWARE UNCHANGED: the board already holds " + (file.empty() ? std::string("the file") : file)
                 + Format(" (CRC 0x%04X, start 0x%08X, length %u)\n", unsigned(v.boardCrc), unsigned(v.file.start),
                          unsigned(v.file.length)));
    // It still sits in its bootloader: only a power cycle or the jump starts its application.
    if (!jumpFollows)
        console_.Out("Power Cycle the board\n");
}

void TextReporter::Erased(std::uint32_t, std::uint64_t)
{
    if (!quiet_)
        console_.Out("Flash erased, starting firmware download...\n");
}

// Printed with --quiet too: it qualifies what a verified outcome means.
void TextReporter::Uncovered(std::uint32_t records, std::uint64_t bytes)
{
    // "record" takes an s unless the count is exactly 1, so 1 gives "1 data record" and 3 gives "3
    // data records".
    console_.Out(Format("%u data record%s (%llu bytes) sent but not covered by the CRC: outside the application "
                        "flash (0x9D000000-0x9D4FFFFF), so READ_CRC cannot check them\n",
                        records, records == 1 ? "" : "s", static_cast<unsigned long long>(bytes)));
}

void TextReporter::CrcChecked(const Verification &v)
{
    // Printed even with --quiet, unlike the progress lines.
    console_.Out("Verified: " + v.Words() + "\n");
}

void TextReporter::Upgraded(bool jumpFollows)
{
    // With --jump the board starts its application itself; Jumped says so.
    console_.Out(jumpFollows ? "\n\nFIRMWARE SUCCESSFULLY UPGRADED\n"
                             : "\n\nFIRMWARE SUCCESSFULLY UPGRADED\nPower Cycle the board\n");
}

void TextReporter::Jumped()
{
    console_.Out("JMP_TO_APP sent: the board starts its application\n");
}

void TextReporter::Finished(const RunResult &result)
{
    // A Matches or Differs outcome with a verification ends on the CRC verdict alone and skips the
    // window line. A verified or sliced verification uses its own words; otherwise both CRCs are
    // spelled out.
    if ((result.outcome == Outcome::Matches || result.outcome == Outcome::Differs) && result.verification) {
        const Verification &v = *result.verification;
        if (v.verified() || v.slice)
            console_.Out(Capitalized(v.Words()) + "\n");
        else
            console_.Out(Format("The board's CRC 0x%04X differs from the file's 0x%04X (start 0x%08X, length %u)\n",
                                unsigned(v.boardCrc), unsigned(v.file.crc), unsigned(v.file.start),
                                unsigned(v.file.length)));
        return;
    }
    // Every other outcome prints the window's final line for its result when WindowLineOf gives
    // one; on null nothing is printed.
    if (const char *line = WindowLineOf(result))
        console_.Out(std::string("\n") + line + "\n");
}
