#pragma once

#include "FirmwareFile.h"
#include "FirmwareFrames.h"
#include "Verification.h"

#include <memory>

// What a board's job programs and checks: the frames, the CRC plan and the figures of
// its image, each shared read-only. A run's boards share one, built once from the file;
// a board may be given its own.
struct BoardFirmware
{
    std::shared_ptr<const Loop::FirmwareFrames> frames;
    std::shared_ptr<const CrcPlan> plan;
    std::shared_ptr<const FirmwareFigures> figures;
};
