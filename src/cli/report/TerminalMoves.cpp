#include "TerminalMoves.h"

#include <cstdlib>
#include <cstring>

#include <term.h>

namespace {

// A capability's string without its padding ("$<5>"): padding only paces terminals
// that need delays at low line speeds, none a pseudo-terminal or an emulator has.
std::string Unpadded(const char *capability)
{
    std::string text;
    for (const char *p = capability; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char *end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        text.push_back(*p);
    }
    return text;
}

// The string capability `name` of the entry read last; empty where it has none.
std::string Capability(const char *name)
{
    const char *value = tigetstr(const_cast<char *>(name));
    if (value == nullptr || value == reinterpret_cast<char *>(-1))
        return std::string();
    return Unpadded(value);
}

} // namespace

TerminalMoves TerminalMoves::FromTerminfo(int fd)
{
    TerminalMoves moves;
    const char *term = std::getenv("TERM");
    if (term == nullptr || *term == '\0')
        return moves;
    int error = 0;
    // The entry is read into the library's current terminal only for as long as the
    // strings are copied out: nothing of it stays behind.
    TERMINAL *const before = cur_term;
    if (setupterm(term, fd, &error) != 0) {
        set_curterm(before);
        return moves;
    }
    const std::string cr = Capability("cr");
    const std::string el = Capability("el");
    const std::string ed = Capability("ed");
    const std::string cuu1 = Capability("cuu1");
    del_curterm(cur_term);
    set_curterm(before);
    if (cr.empty() || el.empty() || ed.empty() || cuu1.empty())
        return moves;
    moves.clearLine_ = cr + el;
    moves.clearBelow_ = ed;
    moves.upOne_ = cuu1;
    return moves;
}

std::string TerminalMoves::Up(std::size_t rows) const
{
    std::string text;
    for (std::size_t i = 0; i < rows; ++i)
        text += upOne_;
    return text;
}
