/*
 * Turns a finished FleetBoard into the station's views of its result: a tally kind, a JSON
 * `result` event and a one-line text summary. The event and the line show the same figures, and
 * fields such as MAC, serial and reason appear only when known.
 */
#include "BoardResult.h"

#include "EventNames.h"
#include "FleetBoard.h"
#include "ResultWord.h"

#include <algorithm>

ResultKind KindOf(const QString &result)
{
    if (result == ResultWord::Verified || result == ResultWord::Upgraded || result == ResultWord::Jumped)
        return ResultKind::Upgraded;
    if (result == ResultWord::Unchanged)
        return ResultKind::Unchanged;
    if (result == ResultWord::Interrupted)
        return ResultKind::Interrupted;
    // Any word not matched above, the empty one included, counts as Failed.
    return ResultKind::Failed;
}

QJsonObject ResultEvent(const FleetBoard &board, const FirmwareIdentity &firmware)
{
    // Attempts are shown as at least 1. Seconds are rounded to hundredths: 7.126 s gives
    // qRound64(712.6) = 713, then 7.13. `crc` is the file's checksum, cast to int.
    QJsonObject event{{EventField::Event, EventName::Result},
                      {EventField::Board, board.address.Text()},
                      {EventField::Result, board.result},
                      {EventField::Status, board.status},
                      {EventField::Attempts, std::max(1, board.attempts)},
                      {EventField::Seconds, qRound64(board.Seconds() * 100) / 100.0},
                      {EventField::Crc, int(firmware.crc)}};
    if (!board.version.isEmpty())
        event.insert(EventField::Bootloader, board.version);
    if (board.crc)
        event.insert(EventField::BoardCrc, *board.crc);
    if (!board.mac.isEmpty())
        event.insert(EventField::Mac, board.mac);
    // QJsonValue holds numbers as double, hence the conversion of the 64-bit serial.
    if (board.serial)
        event.insert(EventField::Serial, double(*board.serial));
    if (!board.reason.isEmpty())
        event.insert(EventField::Reason, board.reason);
    return event;
}

QString ResultLine(const FleetBoard &board)
{
    // This is the same floor of 1 as in the event; it also picks "attempt" or "attempts".
    const int attempts = std::max(1, board.attempts);
    // Seconds are printed with one decimal here, so 7.13 reads "7.1".
    QString line = QString("%1 %2 (status %3, %4 %5, %6 s, CRC %7")
                       .arg(board.address.Text(), board.result)
                       .arg(board.status)
                       .arg(attempts)
                       .arg(attempts == 1 ? "attempt" : "attempts")
                       .arg(board.Seconds(), 0, 'f', 1)
                       .arg(CrcText(board.crc));
    if (!board.mac.isEmpty())
        line += ", MAC " + board.mac;
    if (board.serial)
        line += QString(", serial %1").arg(*board.serial);
    // The parenthesis closes after the MAC and serial but before the reason, so the reason follows
    // the figures.
    line += ')';
    if (!board.reason.isEmpty())
        line += ": " + board.reason;
    return line;
}
