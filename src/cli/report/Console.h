#pragma once

#include <cstdio>
#include <string>

// Standard output and standard error of ostrelin-cli. On a terminal they share one
// screen, so the live progress line on standard error steps aside for every other
// line and is drawn again below it. Main thread only.
class Console
{
public:
    explicit Console(bool liveTerminal, std::FILE *out = stdout, std::FILE *err = stderr);
    ~Console(); // ends a live line that is still shown
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    bool live() const { return live_; }
    // Text on standard output as it is, flushed.
    void Out(const std::string &text);
    // One line on standard error, above the live line; the live line is then gone.
    void Line(std::string text); // by value: it may be the live text itself
    // Replaces the live line (a terminal only).
    void Live(const std::string &text);
    const std::string &liveText() const { return liveText_; }
    // Removes the live line.
    void EndLive();

private:
    void Clear();
    void Draw();

    const bool live_;
    std::FILE *const out_;
    std::FILE *const err_;
    std::string liveText_; // empty when no live line is shown
};
