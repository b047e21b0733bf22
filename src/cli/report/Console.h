#pragma once

#include "TerminalMoves.h"

#include <cstdio>
#include <string>
#include <vector>

// Standard output and standard error of ostrelin-cli. On a terminal they share one
// screen, so the live lines at the bottom of standard error (a run's progress line, a
// fleet's line per board) step aside for every other line and are drawn again below
// it, moved by the terminal's own sequences (terminfo); a terminal that has none for
// that (TERM unset or "dumb") gets plain lines as a file does. Main thread only.
class Console
{
public:
    struct Screen
    {
        int columns = 80;
        int rows = 24;
    };

    // `terminal`: standard error is a terminal; live lines where $TERM can redraw them.
    explicit Console(bool terminal, std::FILE *out = stdout, std::FILE *err = stderr);
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    bool live() const { return live_; }
    // Text on standard output as it is, flushed.
    void Out(const std::string &text);
    // One line on standard error, above the live lines; they are then gone until the
    // next Live().
    void Line(std::string text); // by value: it may be a live line itself
    // Replaces the live lines (a terminal only), each cut at the screen's width: a line
    // that wrapped would throw the redraw off by a row.
    void Live(const std::vector<std::string> &lines);
    void Live(const std::string &text) { Live(std::vector<std::string>{text}); }
    // The first live line, empty when none is shown.
    std::string liveText() const { return lines_.empty() ? std::string() : lines_.front(); }
    // Removes the live lines.
    void EndLive();
    // Leaves the live lines on the screen as they are, as ordinary lines.
    void KeepLive();

    // The size of standard error's terminal (80 x 24 where it tells none).
    Screen ScreenSize() const;

private:
    std::string ClearText() const;
    std::string DrawText() const;
    void Put(const std::string &text);

    const TerminalMoves moves_;
    const bool live_;
    std::FILE *const out_;
    std::FILE *const err_;
    std::vector<std::string> lines_; // shown, each ended by a newline, the cursor below them
};
