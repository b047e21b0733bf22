/*
 * Copies a board's end and the file's identity into a fresh BoardRecord field by field; Seconds is
 * the only derived value, taken from the board's start and end.
 */
#include "FleetRecord.h"

#include "FleetBoard.h"

BoardRecord FleetRecordOf(const FleetBoard &board, const FirmwareIdentity &firmware)
{
    BoardRecord r = NewBoardRecord();
    r.board = board.address.Text();
    r.mac = board.mac;
    r.bootloader = board.version;
    r.firmware = firmware;
    r.boardCrc = board.crc;
    r.slices = board.slices;
    r.result = board.result;
    r.status = board.status;
    r.reason = board.reason;
    r.seconds = board.Seconds();
    r.attempts = board.attempts;
    r.serial = board.serial;
    return r;
}
