#pragma once

#include "BoardFirmware.h"
#include "FirmwareFile.h"
#include "FirmwareIdentity.h"
#include "Hex.h"

#include <memory>

struct CliOptions;
class BoardSerials;
class Reporter;

// The firmware file as the jobs of a fleet or a station get it: read, checked and
// hashed once, and what every board's job shares built from it once (its frames, the
// CRC plan, its figures), whatever becomes of the file on disk while the jobs run.
// Main thread.
class JobFirmware
{
public:
    JobFirmware() = default;
    JobFirmware(const JobFirmware &) = delete;
    JobFirmware &operator=(const JobFirmware &) = delete;

    // Reads and checks options' file (and --sha256), and builds what every board's job
    // shares from it. False when it is refused, after `refusal` was told why; `status`
    // is then the exit status.
    bool Read(const CliOptions &options, Reporter &refusal, int &status);

    const FirmwareIdentity &identity() const { return identity_; }
    // The frames, the CRC plan and the figures, built once: every board's run starts from
    // a fresh base, so they are the same for all.
    const BoardFirmware &shared() const { return shared_; }
    // --serial-at: what gives each board its serial and its own image, made from the file
    // once (`serials` stays null without it). False when the file cannot take the serial
    // or the database cannot be opened, after `refusal` was told why, with the status.
    bool MakeSerials(const CliOptions &options, Reporter &refusal, int &status,
                     std::unique_ptr<BoardSerials> &serials) const;

private:
    CHexManager hex_;
    FirmwareSource source_;
    FirmwareFigures figures_;
    FirmwareIdentity identity_;
    BoardFirmware shared_;
};
