/*
 * Writes the text form of the tool's report through the console: the --check summary of a firmware
 * file, the upgrade's progress lines and its final window-style lines. With quiet_ set, Connected
 * and Erased write nothing, while the check summary, verification, success and final lines are
 * written either way.
 */
#include "TextReporter.h"

#include "Console.h"
#include "FirmwareFile.h"
#include "TextFormat.h"

void TextReporter::Checked(const std::string &file, const FirmwareFigures &f)
{
    std::string text = "file: " + file + "\n";
    text += Format("records: %u\n", f.records);
    text += Format("data records: %u\n", f.dataRecords);
    text += Format("data bytes: %llu\n", static_cast<unsigned long long>(f.dataBytes));
    for (const AddressRange &r : f.ranges)
        text += Format("range: 0x%08X-0x%08X (%u bytes)\n", r.start, r.start + r.length - 1, r.length);
    if (f.ranges.empty())
        text += "range: none\n";
    if (f.outsideRecords > 0)
        text += Format("outside the flash image: %u data records (sent, but not in the CRC)\n", f.outsideRecords);
    text += Format("READ_CRC start: 0x%08X\n", f.crcStart);
    text += Format("READ_CRC length: %u\n", f.crcLength);
    text += Format("READ_CRC crc: 0x%04X\n", f.crc);
    // The summary is built whole and written in one call, so its lines leave together.
    console_.Out(text);
}

void TextReporter::Connected(unsigned major, unsigned minor)
{
    if (!quiet_)
        console_.Out("\nConected to Bootloader ver info " + VersionText(major, minor) + "\nErasing flash...\n");
}

void TextReporter::Erased(std::uint32_t, std::uint64_t)
{
    if (!quiet_)
        console_.Out("Flash erased, starting firmware download...\n");
}

void TextReporter::CrcChecked(const Verification &v)
{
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
    // When WindowLineOf gives null nothing is written; otherwise the line follows an empty line.
    if (const char *line = WindowLineOf(result))
        console_.Out(std::string("\n") + line + "\n");
}
