#pragma once

#include <QString>
#include <QStringList>

struct BoardAddress;
struct CliOptions;

// The command line of a slot's job (without the program): "flash --json --quiet" for
// the board at `slot`, the station's --attempts, --skip-current unless --force, and its
// upgrade options (--no-verify, --jump, the tries and delays, --format and --base) as
// the values it read, "--sha256 DIGEST" of the snapshot, --no-config and "-" as the
// file: the child reads the snapshot
// on its standard input and refuses any other bytes.
QStringList JobArguments(const CliOptions &options, const BoardAddress &slot, const QString &sha256);
