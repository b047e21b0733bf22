#pragma once

#include <string>

// Makes room for `needed` open descriptors (a socket per board at work, and the
// process's own): the soft limit raised up to the hard one where it is lower. False,
// with what is short in `error`, when even the hard limit is lower.
bool RaiseDescriptorLimit(unsigned long needed, std::string &error);
