#include "Console.h"

#include "StandardOutput.h"
#include "WholeWrite.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
const char *const CLEAR_LINE = "\r\033[K";
const char *const CLEAR_BELOW = "\033[J";

// The first `columns` characters of UTF-8 `line`, never a character cut in two.
std::string Cut(const std::string &line, std::size_t columns)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue; // a continuation byte belongs to the character before it
        if (seen++ == columns)
            return line.substr(0, i);
    }
    return line;
}

} // namespace

Console::Console(bool liveTerminal, std::FILE *out, std::FILE *err)
    : live_(liveTerminal)
    , out_(out)
    , err_(err)
{}

Console::Screen Console::ScreenSize() const
{
    Screen s;
    winsize size{};
    if (::ioctl(fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        s.columns = size.ws_col;
        s.rows = size.ws_row;
    }
    return s;
}

std::string Console::ClearText() const
{
    if (lines_.empty())
        return std::string();
    return "\033[" + std::to_string(lines_.size()) + "A" + CLEAR_LINE + CLEAR_BELOW;
}

std::string Console::DrawText() const
{
    std::string text;
    for (const std::string &line : lines_)
        text += CLEAR_LINE + line + "\n";
    return text;
}

void Console::Put(const std::string &text)
{
    if (text.empty())
        return;
    // Whole, as standard output's lines: a redraw cut by a signal would throw the screen off.
    WriteWhole(err_, text);
}

void Console::Out(const std::string &text)
{
    Put(ClearText());
    WriteOut(out_, text);
    Put(DrawText());
}

void Console::Line(std::string text)
{
    Put(ClearText() + text + "\n");
    lines_.clear();
}

void Console::Live(const std::vector<std::string> &lines)
{
    if (!live_)
        return;
    const std::size_t width = std::size_t(std::max(1, ScreenSize().columns - 1));
    std::vector<std::string> cut;
    cut.reserve(lines.size());
    for (const std::string &line : lines)
        cut.push_back(Cut(line, width));
    // One write for the whole redraw, so the screen never shows it half done.
    const std::string text = ClearText();
    lines_ = std::move(cut);
    Put(text + DrawText());
}

void Console::EndLive()
{
    Put(ClearText());
    lines_.clear();
}

void Console::KeepLive()
{
    lines_.clear();
}
