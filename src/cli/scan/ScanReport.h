#pragma once

#include "Scanner.h"

#include <cstdio>
#include <string>

enum class ScanFormat { Lines, Addresses, Json };

// What a scan prints: one line (or "found" event) per board, by address, then the
// summary line (or "scanned" event, whose "status" is the exit status); the addresses
// format is one address per line and nothing else, for a boards file.
void ReportScan(const ScanSettings &settings, const ScanOutcome &outcome, ScanFormat format, int status,
                std::FILE *out = stdout);

// A scan that could not start: the reason on `err`, and with JSON a "failed" event.
void ReportScanFailure(const std::string &reason, ScanFormat format, int status, std::FILE *out = stdout,
                       std::FILE *err = stderr);
