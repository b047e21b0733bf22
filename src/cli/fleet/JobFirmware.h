#pragma once

#include "FirmwareFile.h"
#include "FirmwareIdentity.h"
#include "Hex.h"

#include <QByteArray>

struct CliOptions;
class Reporter;

// The firmware file as the jobs of a fleet or a station get it: read and checked once
// by the parent, its bytes as given (not converted: a job reads them in the same format
// and takes the same digest) held for as long as the jobs run, and handed to each job
// as its snapshot. Main thread.
class JobFirmware
{
public:
    JobFirmware() = default;
    JobFirmware(const JobFirmware &) = delete;
    JobFirmware &operator=(const JobFirmware &) = delete;

    // Reads and checks options' file (and --sha256). False when it is refused, after
    // `refusal` was told why; `status` is then the exit status.
    bool Read(const CliOptions &options, Reporter &refusal, int &status);

    // The file's validated bytes, without a copy: valid while this object lives.
    QByteArray Snapshot() const;
    const FirmwareFigures &figures() const { return figures_; }
    const FirmwareIdentity &identity() const { return identity_; }
    // The loaded file, for what is built from it once (the frames, the CRC plan).
    CHexManager &hex() { return hex_; }

private:
    CHexManager hex_;
    FirmwareSource source_;
    FirmwareFigures figures_;
    FirmwareIdentity identity_;
};
