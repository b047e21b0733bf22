#pragma once

#include "Scanner.h"

#include "Option.h"

#include <QString>

class OptionValues;

struct ScanOptions
{
    bool requested = false;
    ScanSettings settings;
    bool json = false;
    bool quiet = false; // the addresses only
};

// The options only a scan takes (--rate, --tries, --timeout), with their help texts.
OptionBlock ScanOptionBlock();

// True when an old spelling's command line asks for a scan (--scan) or gives one of a
// scan's own options.
bool ScanAsked(const OptionValues &parser);

// An old spelling's scan (--scan RANGE): false, with the reason, for a scan option
// without --scan, two ranges, or anything that belongs to an upgrade (a firmware file,
// --ip, --check, ...).
bool CheckOldScanLine(const OptionValues &parser, QString &message);

// Reads a scan: the range is the one argument (the verb's caller checks there is one),
// then the scan's own options. False with the reason for a refused range or number.
bool ReadScanOptions(const OptionValues &parser, ScanOptions &options, QString &message);
