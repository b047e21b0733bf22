#include "Console.h"

#include "StandardOutput.h"

namespace {
const char *const CLEAR_LINE = "\r\033[K";
}

Console::Console(bool liveTerminal, std::FILE *out, std::FILE *err)
    : live_(liveTerminal)
    , out_(out)
    , err_(err)
{}

Console::~Console()
{
    if (live_ && !liveText_.empty()) {
        std::fputc('\n', err_);
        std::fflush(err_);
    }
}

void Console::Clear()
{
    if (live_ && !liveText_.empty()) {
        std::fputs(CLEAR_LINE, err_);
        std::fflush(err_);
    }
}

void Console::Draw()
{
    if (live_ && !liveText_.empty()) {
        std::fprintf(err_, "%s%s", CLEAR_LINE, liveText_.c_str());
        std::fflush(err_);
    }
}

void Console::Out(const std::string &text)
{
    Clear();
    WriteOut(out_, text);
    Draw();
}

void Console::Line(std::string text)
{
    Clear();
    liveText_.clear();
    std::fprintf(err_, "%s\n", text.c_str());
    std::fflush(err_);
}

void Console::Live(const std::string &text)
{
    if (!live_)
        return;
    liveText_ = text;
    Draw();
}

void Console::EndLive()
{
    Clear();
    liveText_.clear();
}
