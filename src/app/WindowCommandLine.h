#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The window's command line: `ostrelin [FILE]`, --help and --version.

// Answers --help and --version on standard output before any window exists, so they
// work without a screen. Creates (and ends) its own QCoreApplication: call it before
// the QApplication. The exit code when one of them was asked, nothing otherwise.
std::optional<int> AnswerHelpOrVersion(int argc, char **argv);

// Reads the arguments QApplication left (its own options taken out). On success
// `file` holds the firmware file's name as the bytes the system gave, empty when none
// was given; otherwise `error` says what is wrong.
bool ParseWindowArguments(int argc, const char *const *argv, QByteArray *file, QString *error);
