/*
 * Redraws a block of lines in place on a terminal with ANSI escapes. Paint moves up over the
 * drawn_ lines of the last paint, rewrites each line and clears what remains below. Clear moves up
 * and wipes them.
 */
#include "LivePainter.h"

#include <algorithm>
#include <sys/ioctl.h>

LivePainter::Screen LivePainter::Size() const
{
    Screen s;
    winsize size{};
    if (::ioctl(fileno(terminal_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        s.columns = size.ws_col;
        s.rows = size.ws_row;
    }
    return s;
}

void LivePainter::Paint(const QStringList &lines)
{
    // One column short of the width, so that a full-width line cannot wrap; never below 1.
    const int width = std::max(1, Size().columns - 1);
    QString text;
    if (drawn_ > 0)
        text += QString("\033[%1A").arg(drawn_);
    for (const QString &line : lines)
        text += "\r\033[K" + line.left(width) + "\n";
    text += "\033[J"; // anything below, when there are fewer lines than before
    std::fputs(text.toLocal8Bit().constData(), terminal_);
    std::fflush(terminal_);
    drawn_ = lines.size();
}

void LivePainter::Clear()
{
    if (drawn_ == 0)
        return;
    std::fprintf(terminal_, "\033[%dA\r\033[J", drawn_);
    std::fflush(terminal_);
    drawn_ = 0;
}
