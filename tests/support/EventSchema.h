#pragma once

#include <QString>
#include <QStringList>

// The JSON event lines of ostrelin-cli held against docs/events.schema.json by a real
// validator: Debian's python3 with python3-jsonschema running validate-events.py. One
// validator runs per test process, started on first use and fed lines over a pipe; a
// line is checked once, however often a test reads it again. Main thread only.

// True when every line is a valid event. Otherwise false with `error` naming the first
// invalid line and the validator's reason, or why the validator cannot run (python3 or
// python3-jsonschema missing: a failure, never a skipped check).
bool ValidateEvents(const QStringList &lines, QString &error);
