#include "Console.h"

#include "StandardOutput.h"
#include "WholeWrite.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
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

Console::Console(bool terminal, std::FILE *out, std::FILE *err)
    : moves_(terminal ? TerminalMoves::FromTerminfo(fileno(err)) : TerminalMoves())
    , live_(moves_.usable())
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
    return moves_.Up(lines_.size()) + moves_.ClearLine() + moves_.ClearBelow();
}

std::string Console::DrawText() const
{
    std::string text;
    for (const std::string &line : lines_)
        text += moves_.ClearLine() + line + "\n";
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
