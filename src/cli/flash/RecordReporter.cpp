/*
 * Builds one board's record when its run ends and hands it to the record files. Connected keeps
 * the bootloader version text, which Finished later copies into the record with the run's result
 * figures. An end with no board result, or record files that are not enabled, writes nothing. A
 * failed write prints each of the files' errors as a console line.
 */
#include "RecordReporter.h"

#include "Console.h"
#include "RecordFiles.h"
#include "ResultWord.h"
#include "TextFormat.h"

namespace {

// Ends that concern no board: nothing was sent, so there is no board result to record.
bool NoBoardResult(const RunResult &result)
{
    // An empty `where` means the run names no board, so it is treated as having no board result as
    // well.
    return result.outcome == Outcome::UsageError || result.outcome == Outcome::FileRefused
           || result.outcome == Outcome::Checked || result.outcome == Outcome::RecordsUnwritable
           || result.where.empty();
}

} // namespace

void RecordReporter::Connected(unsigned major, unsigned minor)
{
    bootloader_ = QString::fromStdString(VersionText(major, minor));
}

void RecordReporter::Finished(const RunResult &result)
{
    if (NoBoardResult(result) || !files_.Enabled())
        return;
    BoardRecord r = NewBoardRecord();
    r.board = QString::fromStdString(result.where);
    r.mac = QString::fromStdString(result.mac);
    r.bootloader = bootloader_;
    r.firmware = {file_,
                  result.fileBytes,
                  result.totalBytes,
                  QString::fromStdString(result.fileSha256),
                  result.fileCrc,
                  QString::fromStdString(result.fileFormat)};
    // The board's CRC is recorded only for a READ_CRC verdict that compared it, verified or
    // differing. The slice count is recorded whenever a verification exists.
    if (result.verification
        && (result.verification->outcome == VerifyOutcome::Verified
            || result.verification->outcome == VerifyOutcome::Differs))
        r.boardCrc = result.verification->boardCrc;
    if (result.verification)
        r.slices = int(result.verification->slicesChecked);
    r.result = ResultWordOf(result);
    r.status = Code(StatusOf(result));
    r.reason = QString::fromStdString(ReasonOf(result));
    r.seconds = result.seconds;
    r.attempts = result.attempts;
    if (result.serial)
        r.serial = qint64(*result.serial);
    if (!files_.Write(r)) {
        for (const QString &error : files_.Errors())
            console_.Line("ostrelin-cli: error: " + error.toStdString());
    }
}
