#pragma once

#include <QString>

#include <vector>

// One option of ostrelin-cli: a row of a verb's table. A verb's options are its own rows
// and the shared blocks it includes (OptionBlocks.h).
struct Option
{
    const char *name;            // the long name: "port" for --port
    const char *valueName = "";  // "N" for --port N; "" for a flag
    QString help;                // its line in the verb's help
    bool repeats = false;        // every value kept (--ip); else a second, other value is a usage error
    char shortName = 0;          // 'q' for -q, 0 for none

    bool IsFlag() const { return !*valueName; }
};

using OptionBlock = std::vector<Option>;

// The rows of `blocks` in order, one block after the other.
OptionBlock Join(std::initializer_list<OptionBlock> blocks);

// The row named `name` in `block`, or nullptr.
const Option *FindOption(const OptionBlock &block, const QString &name);
