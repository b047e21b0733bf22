/*
 * Builds, from the options' firmware file, what every board's job shares, and can also build the
 * maker of per-board serials. Both report a refusal the same way: the Reporter is told first, then
 * the exit status is taken from the result's outcome.
 */
#include "JobFirmware.h"

#include "BoardSerials.h"
#include "CliOptions.h"
#include "ExitStatus.h"
#include "RecordedName.h"
#include "Reporter.h"
#include "RunOutcome.h"

bool JobFirmware::Read(const CliOptions &options, Reporter &refusal, int &status)
{
    RunResult refused;
    std::shared_ptr<const Loop::FirmwareFrames> frames;
    // The three steps run in order and stop at the first failure, each leaving its reason in
    // refused.detail; the frames are built only from a hex already scanned.
    if (!ReadFirmware(LocalPath(options), options.sha256, true, source_, refused.detail)
        || !ScanFirmware(hex_, source_, options.firmwareFormat, figures_, refused.detail)
        || !(frames = Loop::FirmwareFrames::Build(hex_, &refused.detail))) {
        refused.outcome = Outcome::FileRefused;
        refusal.Finished(refused);
        status = Code(StatusOf(refused));
        return false;
    }
    // The figures are copied into their own shared object, so the jobs hold them apart from
    // figures_.
    shared_ = BoardFirmware{std::move(frames), std::make_shared<const CrcPlan>(FileCrcPlan(hex_, options.crcSlices)),
                            std::make_shared<const FirmwareFigures>(figures_)};
    identity_ = FirmwareIdentity{RecordedName(QByteArray::fromStdString(LocalPath(options))), figures_.fileBytes,
                                 figures_.dataBytes, QString::fromStdString(figures_.sha256), figures_.crc,
                                 FormatName(figures_.origin.format)};
    return true;
}

bool JobFirmware::MakeSerials(const CliOptions &options, Reporter &refusal, int &status,
                              std::unique_ptr<BoardSerials> &serials) const
{
    // Without --serial-at nothing is made, and `serials` is left as it was.
    if (!options.serials.requested)
        return true;
    RunResult refused;
    // Make sets refused.outcome itself, so the status reflects which kind of refusal it was.
    if ((serials = BoardSerials::Make(options, hex_, figures_, refused.detail, refused.outcome)))
        return true;
    refusal.Finished(refused);
    status = Code(StatusOf(refused));
    return false;
}
