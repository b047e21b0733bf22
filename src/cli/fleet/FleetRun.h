#pragma once

#include <QStringList>

struct CliOptions;
class RecordFiles;
class Reporter;

// Several boards at once. The file is validated first (a refused file contacts no board,
// exit 2, told through `refusal`); then one ostrelin-cli `verb` per board runs as a child
// with the fleet's options as read (`arguments`, each value joined to its option by '=',
// no config file) less those that pick boards, at most
// options.jobs at a time, and its JSON events are read as they come. A child that
// crashes, goes silent past its phase's limit or is killed is its board's failure only.
// SIGINT, SIGTERM and SIGHUP stop every child; the summary is printed all the same.
// Each board's end is written to `records` (opened or not) by this process alone; once a
// record is lost no further board is started.
// Returns the exit status: 0, 5, 6, 7, or 128 + the signal. Blocks; main thread.
int RunFleet(const QString &verb, const QStringList &arguments, const CliOptions &options, bool live, Reporter &refusal,
             RecordFiles &records);
