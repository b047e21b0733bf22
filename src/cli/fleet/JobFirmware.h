#pragma once

#include "BoardFirmware.h"
#include "FirmwareFile.h"
#include "FirmwareIdentity.h"
#include "Hex.h"

struct CliOptions;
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
    // The loaded file and its figures, for what is made from them once a run (the boards'
    // own images with their serials).
    const CHexManager &hex() const { return hex_; }
    const FirmwareFigures &figures() const { return figures_; }

private:
    CHexManager hex_;
    FirmwareSource source_;
    FirmwareFigures figures_;
    FirmwareIdentity identity_;
    BoardFirmware shared_;
};
