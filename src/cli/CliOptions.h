#pragma once

#include "BoardList.h"
#include "CommandTimings.h"
#include "DefaultPort.h"
#include "RecordOptions.h"
#include "ScanOptions.h"
#include "StationOptions.h"
#include "Verification.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>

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
    ScanOptions scan; // --scan replaces the upgrade
    // Every board named (--ip, several times or as a range, and --boards), or the default
    // one; more than one makes a fleet run. `ip` and `port` are the first one's.
    QList<BoardAddress> boards;
    int jobs = 0; // children at a time; 0: every board, up to MAX_JOBS
    bool compare = false;
    int attempts = 1;         // --attempts: runs from READ_BOOT_INFO for a board that fails
    bool skipCurrent = false; // --skip-current: a board that holds the file already is left as it is
    RecordOptions records;    // --report, --junit
    std::string sha256;       // --sha256: the digest the file must have (lower-case), or empty
    StationOptions station;   // the station verb and its own options
};

constexpr int MAX_JOBS = 64;
constexpr int MAX_ATTEMPTS = 10;

// The file's path for the system: the name's own bytes where the command line gave them,
// since decoded text loses those that are not valid in the locale's encoding.
std::string LocalPath(const CliOptions &options);

// The options of ostrelin-cli that take a value ("--ip", "--port", ...): a fleet tells
// its children's options from the firmware file's name with them.
QStringList ValueOptions();

// Every option of every verb, with its help text (--check, --compare and --scan, the
// verbs' old spellings, among them).
QList<QCommandLineOption> CliOptionList();

enum class CliParse { Run, Help, Version, Error };

// Parses the whole command line in the old spellings, without a verb (program name
// first); `station` when it is the station verb's, which alone takes the station's own
// options. For Version `message` is the text to print; for Help it is empty (the help
// lists the verbs); for Error it is the reason, without the program name.
CliParse ParseCliOptions(const QStringList &arguments, CliOptions &options, QString &message, bool station = false);
