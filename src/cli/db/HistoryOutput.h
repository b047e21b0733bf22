#pragma once

#include "StoredResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// The history as the records verb prints it.

// The record's JSON object, as --report writes it, with "serial" where the board got one.
QJsonObject HistoryJson(const StoredResult &row);
// One line of compact JSON per row.
QByteArray HistoryJsonLines(const QList<StoredResult> &rows);
// A header line and a line per row, the record's fields in a fixed order (an absent one
// empty), RFC 4180: CRLF line ends, a field with a comma, quote or line break quoted.
QByteArray HistoryCsv(const QList<StoredResult> &rows);
// Columns aligned for a terminal: time, board, MAC, serial, result, status, seconds,
// file, reason; then "N results".
QByteArray HistoryTable(const QList<StoredResult> &rows);
