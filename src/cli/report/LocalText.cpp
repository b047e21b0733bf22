/*
 * Converts Qt text to the locale's 8-bit encoding for the console, lists line by line through
 * LocalText.
 */
#include "LocalText.h"

std::string LocalText(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

std::vector<std::string> LocalLines(const QStringList &lines)
{
    std::vector<std::string> out;
    out.reserve(std::size_t(lines.size()));
    for (const QString &line : lines)
        out.push_back(LocalText(line));
    return out;
}
