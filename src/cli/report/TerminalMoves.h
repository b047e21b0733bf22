#pragma once

#include <cstddef>
#include <string>

// What a terminal needs to redraw lines in place, as its terminfo entry spells it:
// carriage return, clear to the end of the line, clear to the end of the screen and
// cursor up. Empty when the terminal cannot do all of it (TERM unset, "dumb", or an
// entry that is missing or lacks one of them): its lines are then plain lines.
class TerminalMoves
{
public:
    TerminalMoves() = default;
    // The entry of $TERM, for the terminal on file descriptor `fd`.
    static TerminalMoves FromTerminfo(int fd);

    bool usable() const { return !clearLine_.empty(); }
    // Back to the start of the line, the line cleared.
    const std::string &ClearLine() const { return clearLine_; }
    const std::string &ClearBelow() const { return clearBelow_; }
    // `rows` rows up, the column kept.
    std::string Up(std::size_t rows) const;

private:
    std::string clearLine_;  // cr, el
    std::string clearBelow_; // ed
    std::string upOne_;      // cuu1: a few rows are a few of it, no parameters to expand
};
