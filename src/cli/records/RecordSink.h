#pragma once

#include "BoardRecord.h"

#include <QString>

// Somewhere beyond the record files that a board's record is stored (a factory's
// database): stored before the board's final line or event is written.
class RecordSink
{
public:
    virtual ~RecordSink() = default;
    // What the error lines call it ("--db sqlite:/var/lib/ostrelin/line.db").
    virtual QString Name() const = 0;
    // Stores the record, durably once it returns true; false with `why`, and `later` set
    // when the sink cannot be reached for now (a database gone away): the same record may
    // be stored again once it answers.
    virtual bool Store(const BoardRecord &record, QString &why, bool &later) = 0;
};
