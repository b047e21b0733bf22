#include "JobFirmware.h"

#include "CliOptions.h"
#include "ExitStatus.h"
#include "RecordedName.h"
#include "Reporter.h"
#include "RunOutcome.h"

bool JobFirmware::Read(const CliOptions &options, Reporter &refusal, int &status)
{
    RunResult refused;
    if (!ReadFirmware(LocalPath(options), options.sha256, true, source_, refused.detail)
        || !ScanFirmware(hex_, source_, options.firmwareFormat, figures_, refused.detail)) {
        refused.outcome = Outcome::FileRefused;
        refusal.Finished(refused);
        status = Code(StatusOf(refused));
        return false;
    }
    identity_ = FirmwareIdentity{RecordedName(QByteArray::fromStdString(LocalPath(options))), figures_.fileBytes,
                                 figures_.dataBytes, QString::fromStdString(figures_.sha256), figures_.crc,
                                 FormatName(figures_.origin.format)};
    return true;
}

QByteArray JobFirmware::Snapshot() const
{
    const FileBytes &loaded = GivenBytes(hex_, source_);
    return QByteArray::fromRawData(loaded.Data.get(), int(loaded.Size));
}
