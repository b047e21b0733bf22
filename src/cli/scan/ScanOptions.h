#pragma once

#include "Scanner.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;

struct ScanOptions
{
    bool requested = false;
    ScanSettings settings;
    bool json = false;
    bool quiet = false; // the addresses only
};

// --scan and the options only a scan takes, with their help texts.
QList<QCommandLineOption> ScanOptionList();

// Adds --scan and the options only a scan takes to the command line's parser.
void AddScanOptions(QCommandLineParser &parser);

// True when the parsed command line asks for a scan or gives one of its own options.
bool ScanAsked(const QCommandLineParser &parser);

// Reads the scan's options from the parsed command line. False, with the reason, for a
// usage error: a scan option without --scan, a refused range or number, or anything that
// belongs to an upgrade (a firmware file, --ip, --check, ...).
bool ReadScanOptions(const QCommandLineParser &parser, ScanOptions &options, QString &message);
