#pragma once

#include "FirmwareIdentity.h"

#include <QJsonObject>
#include <QString>

#include <optional>

struct FleetBoard;

// One board's result at the station, in the shapes it leaves besides its record (the
// fleet's, FleetRecordOf): the tally's kind, the `result` event and the plain line.
enum class ResultKind { Upgraded, Unchanged, Failed, Interrupted };

// verified, upgraded and jumped are Upgraded; unchanged is Unchanged; interrupted is
// Interrupted; anything else (failed, or an end no board should give) is Failed.
ResultKind KindOf(const QString &result);

// The `result` event: board, result, status, attempts, seconds, and bootloader, crc (the
// file's), boardCrc, mac, serial and reason where they are known.
QJsonObject ResultEvent(const FleetBoard &board, const FirmwareIdentity &firmware);

// "192.168.50.10:6234 verified (status 0, 1 attempt, 7.1 s, CRC 0x5D3A)", with ": REASON"
// after the figures for a board that failed or was interrupted.
QString ResultLine(const FleetBoard &board);
