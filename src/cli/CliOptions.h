#pragma once

#include "BoardList.h"
#include "CommandTimings.h"
#include "DefaultPort.h"
#include "FirmwareFormat.h"
#include "RecordOptions.h"
#include "ScanOptions.h"
#include "SerialOptions.h"
#include "StationOptions.h"
#include "Verification.h"

#include <QList>
#include <QString>

#include <string>

class OptionValues;

struct CliOptions
{
    QString file;
    QByteArray fileName; // the file's name as the OS gave it, when known
    QString ip = QStringLiteral("192.168.50.2");
    quint16 port = DEFAULT_BOOTLOADER_PORT;
    // The window's tries and delays; --connect-timeout sets the READ_BOOT_INFO tries.
    CommandTiming connect = CommandTimings::ReadBootInfo;
    CommandTiming erase = CommandTimings::EraseFlash;
    CommandTiming program = CommandTimings::ProgramFlash;
    CommandTiming crc = CommandTimings::ReadCrc;
    // --crc-slices: READ_CRC asks the whole range, then this many slices of it (1: the
    // whole range only).
    unsigned crcSlices = DEFAULT_CRC_SLICES;
    bool check = false;
    bool verify = false;
    bool jump = false;
    bool quiet = false;
    bool json = false;
    int verbose = 0; // -v: each command and answer on standard error; -vv: every datagram too
    ScanOptions scan;
    // Every board named (--ip, several times or as a range, and --boards), or the default
    // one; more than one makes a fleet run. `ip` and `port` are the first one's.
    QList<BoardAddress> boards;
    int jobs = 0; // boards at work at a time; 0: every board, up to MAX_JOBS
    bool compare = false;
    int attempts = 1;         // --attempts: runs from READ_BOOT_INFO for a board that fails
    bool skipCurrent = false; // --skip-current: a board that holds the file already is left as it is
    RecordOptions records;    // --report, --junit
    std::string sha256;       // --sha256: the digest the file must have (lower-case), or empty
    StationOptions station;   // the station verb and its own options
    SerialOptions serials;    // --serial-at and the rest: each board's serial number
    FormatChoice firmwareFormat; // --format, --base: how the file is read (by its content when neither)
};

constexpr int MAX_JOBS = 1000;
constexpr int MAX_ATTEMPTS = 10;

// The file's path for the system: the name's own bytes where the command line gave them,
// since decoded text loses those that are not valid in the locale's encoding.
std::string LocalPath(const CliOptions &options);

// What a verb that takes a firmware file does with it.
enum class FileVerb { Flash, Check, Compare, Station };

// Reads the options of a verb that takes a firmware file from its parsed command line,
// which holds only options that verb takes, or, from an old spelling, any upgrade option.
// False with the reason ("--port 0: not a port number (1..65535)") for a usage error.
bool ReadCliOptions(const OptionValues &values, FileVerb verb, CliOptions &options, QString &message);
