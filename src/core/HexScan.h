#pragma once

#include "FlashCoverage.h"
#include "HexText.h"

#include <cstddef>
#include <string>

// Checks a HEX file's text as it comes in pieces, with the checks and the reasons of
// CHexManager's load, but keeps neither the text, the records nor an image: the figures
// only, the CRC taken as the records come. For a file whose records go back or overlap
// that CRC needs the image: Unordered, and the file wants a whole load instead.
class HexScan
{
public:
    enum class Outcome { Good, Refused, Unordered };

    explicit HexScan(const std::string &name);
    HexScan(const HexScan &) = delete;
    HexScan &operator=(const HexScan &) = delete;

    // The next piece of the text; false once the outcome is known (refused or
    // unordered), and then the rest of the text changes nothing.
    bool Feed(const char *data, std::size_t size);
    // Whether the records went back so far: the rest is then of no use.
    bool Unordered() const { return Coverage.Unordered(); }
    Outcome Finish();
    // The reason for Refused.
    const std::string &Error() const { return Pass.Error(); }
    // The figures, for Good.
    const FlashFigures &Figures() const { return Facts; }

private:
    FlashCoverage Coverage{nullptr};
    HexTextPass Pass;
    HexTextPieces Pieces{Pass};
    bool Refused = false;
    FlashFigures Facts;
};
