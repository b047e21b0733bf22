/*
 * Turns an in-process run's reporter calls into a FleetBoard's state, with times on the fleet's
 * clock. Connected and Compared move the board on to erasing, Erased to programming, and Erased
 * also stamps the time that Rate counts from. Programmed carries the percentage and the bytes, and
 * Retrying rewinds the progress for the next attempt. Finished ends the board with the word,
 * status, reason, CRC and slices the run's final JSON event would give. Erased has to come before
 * Programmed, because the percentage is taken against the record count that Erased stores.
 */
#include "FleetBoardReporter.h"

#include "ResultWord.h"
#include "TextFormat.h"

#include <QElapsedTimer>

#include <string_view>

namespace {

// The words of a run that ended well; for these a CRC or a slice count is shown only when the
// verification proved the file.
bool IsSuccessWord(std::string_view word)
{
    return word == ResultWord::Upgraded || word == ResultWord::Verified || word == ResultWord::Jumped;
}

// The board's CRC of the range as the final event reports it: where it proved or
// disproved the file, not where it reported none or the run was stopped.
std::optional<int> BoardCrcOf(const RunResult &result, std::string_view word)
{
    // No verification or a stopped run: no CRC. A failed run shows one only when the board's CRC
    // differed from the file's, and a successful one only when it verified. Any other word keeps
    // the board's CRC as reported.
    if (!result.verification || word == ResultWord::Interrupted)
        return std::nullopt;
    const Verification &v = *result.verification;
    if (word == ResultWord::Failed)
        return v.outcome == VerifyOutcome::Differs ? std::optional<int>(v.boardCrc) : std::nullopt;
    if (IsSuccessWord(word) && !v.verified())
        return std::nullopt;
    return int(v.boardCrc);
}

// The slices checked, where the final event names the verification at all.
std::optional<int> SlicesOf(const RunResult &result, std::string_view word)
{
    // The same gates as the CRC, except that a failed run keeps its slice count whatever the
    // outcome.
    if (!result.verification || word == ResultWord::Interrupted
        || (IsSuccessWord(word) && !result.verification->verified()))
        return std::nullopt;
    return int(result.verification->slicesChecked);
}

} // namespace

qint64 FleetBoardReporter::Now() const
{
    return clock_.elapsed();
}

void FleetBoardReporter::Connected(unsigned major, unsigned minor)
{
    // The bootloader answered, so the board shows as erasing next.
    board_.version = QString::fromStdString(VersionText(major, minor));
    board_.stage = FleetBoard::Stage::Erasing;
}

void FleetBoardReporter::Comparing(unsigned major, unsigned minor, const FlashRange &)
{
    // A comparing run learns the version here, since no Connected call has set it.
    board_.version = QString::fromStdString(VersionText(major, minor));
    board_.stage = FleetBoard::Stage::Comparing;
}

void FleetBoardReporter::Compared(const FlashRange &, const std::optional<Verification> &)
{
    // Whether the comparison matched is left to Finished; the board only moves on.
    board_.stage = FleetBoard::Stage::Erasing;
}

void FleetBoardReporter::Erased(std::uint32_t totalRecords, std::uint64_t totalBytes)
{
    total_ = totalRecords;
    totalBytes_ = totalBytes;
    board_.stage = FleetBoard::Stage::Programming;
    // The start of Rate's interval: bytes per second are counted from this moment.
    board_.erasedMs = Now();
}

void FleetBoardReporter::Programmed(std::uint32_t records, std::uint64_t bytes)
{
    // The percentage is counted by records, while the bytes and the total feed Rate and the KiB/s
    // figure.
    board_.percent = ProgressPercent(records, total_);
    board_.bytes = qint64(bytes);
    board_.totalBytes = qint64(totalBytes_);
}

void FleetBoardReporter::Verifying(const FlashRange &)
{
    board_.stage = FleetBoard::Stage::Verifying;
}

void FleetBoardReporter::Retrying(int attempt, int, const RunResult &)
{
    // The next attempt starts from READ_BOOT_INFO, with nothing programmed yet.
    board_.stage = FleetBoard::Stage::Connecting;
    // The figures are cleared so that Rate and the live percentage don't carry the failed
    // attempt's. After attempt 1 of 3 fails, the board shows 2 attempts.
    board_.percent = 0;
    board_.bytes = 0;
    board_.erasedMs = -1;
    board_.attempts = attempt + 1;
}

void FleetBoardReporter::Finished(const RunResult &result)
{
    // A board the fleet has already ended keeps that end, and a late Finished doesn't overwrite
    // it.
    if (board_.stage == FleetBoard::Stage::Done)
        return;
    const std::string_view word = ResultWordOf(result);
    // Only a failed run carries a reason.
    const QString reason = word == ResultWord::Failed ? QString::fromStdString(ReasonOf(result)) : QString();
    board_.End(QString::fromLatin1(word.data(), int(word.size())), Code(StatusOf(result)), reason, Now());
    board_.crc = BoardCrcOf(result, word);
    board_.slices = SlicesOf(result, word);
    board_.mac = QString::fromStdString(result.mac);
    // The run's own count wins where it gives one; otherwise the count Retrying kept stays.
    if (result.attempts > 0)
        board_.attempts = result.attempts;
}
