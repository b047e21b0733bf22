#include "JobFirmware.h"

#include "CliOptions.h"
#include "ExitStatus.h"
#include "RecordedName.h"
#include "Reporter.h"
#include "RunOutcome.h"

bool JobFirmware::Read(const CliOptions &options, Reporter &refusal, int &status)
{
    RunResult refused;
    FirmwareSource source;
    if (!ReadFirmware(LocalPath(options), options.sha256, true, source, refused.detail)
        || !ScanFirmware(hex_, std::move(source), figures_, refused.detail)) {
        refused.outcome = Outcome::FileRefused;
        refusal.Finished(refused);
        status = Code(StatusOf(refused));
        return false;
    }
    identity_ =
        FirmwareIdentity{RecordedName(QByteArray::fromStdString(LocalPath(options))), hex_.LoadedBytes().Size, QString::fromStdString(figures_.sha256), figures_.crc};
    return true;
}

QByteArray JobFirmware::Snapshot() const
{
    const FileBytes &loaded = hex_.LoadedBytes();
    return QByteArray::fromRawData(loaded.Data.get(), int(loaded.Size));
}
