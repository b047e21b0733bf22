#pragma once

#include <QStringList>

#include <cstdio>

// Lines on a terminal redrawn in place: each paint goes back up over the lines drawn
// before and writes the new ones, cut at the screen's width (a wrapped line would break
// the next redraw). The fleet's and the station's live lines. Main thread only.
class LivePainter
{
public:
    struct Screen
    {
        int columns = 80;
        int rows = 24;
    };

    explicit LivePainter(std::FILE *terminal)
        : terminal_(terminal)
    {}

    // The terminal's size now (80 x 24 when it does not say).
    Screen Size() const;
    // Replaces the lines on the screen with `lines`; the cursor ends below them.
    void Paint(const QStringList &lines);
    // Removes the lines, so that other output can take their place; the next Paint
    // draws them again below it.
    void Clear();

private:
    std::FILE *const terminal_;
    int drawn_ = 0; // lines on the screen, the cursor below them
};
