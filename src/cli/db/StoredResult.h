#pragma once

#include "BoardRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A row of `results`: a board's record and the serial it was given, where it was.
struct StoredResult
{
    BoardRecord record;
    std::optional<qint64> serial;
};

// Which rows the history holds; an empty or unset field does not filter.
struct HistoryFilter
{
    QString address; // "A.B.C.D": the board at any port
    QString board;   // "A.B.C.D:PORT"
    QString mac;     // "aa:bb:cc:dd:ee:ff"
    std::optional<qint64> serial;
    QDateTime since; // at or after
    QDateTime until; // before
    QString result;  // "verified", "failed", ...
    int limit = 0;   // > 0: only the latest so many
};
