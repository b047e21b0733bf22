#pragma once

#include "Option.h"

#include <QString>

class OptionValues;

// The options only `ostrelin-cli station` takes: how its slots are polled, when it ends,
// and what each board's job is asked to do.
struct StationOptions
{
    bool requested = false;  // the station verb
    int pollMs = 500;        // READ_BOOT_INFO to an idle slot, every this many ms
    qint64 count = 0;        // end after this many boards; 0: no such end
    int idleExitSeconds = 0; // end after this long without an answer from any slot; 0: never
    int attempts = 3;        // runs of the whole procedure per board (flash's --attempts)
    bool force = false;      // flash every board, also one that holds the file already
    int leaseSeconds = 60;   // with --db: a board's lease outlives the station's last renewal by this
};

// --poll, --count, --idle-exit, --force and --lease-ttl, with their help texts. The station also
// takes flash's --attempts, with a default of its own.
OptionBlock StationOptionBlock();

// Reads them for a station run (`station`); for any other run one of them given is a
// usage error. False with `message` for a number out of its range.
bool ReadStationOptions(const OptionValues &parser, bool station, StationOptions &options, QString &message);
