#pragma once

#include "Option.h"

#include <initializer_list>
#include <utility>

// The option blocks that several verbs include. Adding an option to every verb that
// includes a block is one row here (and its reading in CliOptions.cpp).

// --help, --version, --verbose, --config, --no-config: every verb's.
OptionBlock CommonOptions();
// --ip, --port, --boards: the boards a verb talks to.
OptionBlock AddressOptions();
// The firmware file's line in a verb's help.
extern const char *const FILE_HELP;

// --jobs: several boards at once, so many at a time.
OptionBlock FleetOptions();
// --attempts: runs of the whole upgrade for a board that fails.
OptionBlock RetryOptions();
// --connect-timeout: how long to try to reach a board.
OptionBlock ConnectOptions();
// The tries and delays of an upgrade: --program-tries, --program-delay, --erase-tries,
// --erase-delay.
OptionBlock UpgradeTimingOptions();
// What an upgrade does around the programming: --verify, --no-verify, --jump.
OptionBlock UpgradeOptions();
// --sha256.
OptionBlock DigestOptions();
// --crc-slices: how finely a board's CRC is checked.
OptionBlock SliceOptions();
// --format, --base: how the firmware file is read.
OptionBlock FormatOptions();
// --quiet, --json.
OptionBlock OutputOptions();

// `block` with a verb's own words for some of its options: {{"ip", "..."}}.
OptionBlock Reworded(OptionBlock block, std::initializer_list<std::pair<const char *, const char *>> texts);

// Every option of every verb and the old spellings (--check, --compare, --scan), each
// once: what any command line is read against before its verb is known.
const OptionBlock &EveryOption();
