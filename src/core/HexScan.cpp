#include "HexScan.h"

HexScan::HexScan(const std::string &name)
    : Pass(name, nullptr, Coverage)
{}

bool HexScan::Feed(const char *data, std::size_t size)
{
    if (Refused || Coverage.Unordered())
        return false;
    Refused = !Pieces.Feed(data, size);
    return !Refused && !Coverage.Unordered();
}

HexScan::Outcome HexScan::Finish()
{
    if (!Refused && !Coverage.Unordered())
        Refused = !Pieces.Finish();
    // A refusal found before the records went back is the whole load's too: it stops at
    // the first fault, in the order of the lines.
    if (Refused)
        return Outcome::Refused;
    if (Coverage.Unordered())
        return Outcome::Unordered;
    Facts = Coverage.Finish();
    return Outcome::Good;
}
