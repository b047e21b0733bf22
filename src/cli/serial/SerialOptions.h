#pragma once

#include "Option.h"
#include "SerialPlacement.h"

#include <QString>

#include <cstdint>

class OptionValues;

// --serial-at, --serial-bytes, --serial-first and --serial-pool: a serial number of the
// database's pool written into each board's own image.
struct SerialOptions
{
    bool requested = false; // --serial-at given
    SerialPlacement placement;
    std::uint64_t first = 1;
    QString pool = QStringLiteral("default");
};

OptionBlock SerialOptionBlock();

// Reads them; `hasDb`: --db was given, which they need. False with `message` (naming the
// option, the address and why) for a placement the flash cannot take, a bad number, a
// serial option without --serial-at, or any of them without --db.
bool ReadSerialOptions(const OptionValues &parser, bool hasDb, SerialOptions &options, QString &message);
