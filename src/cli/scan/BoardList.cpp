/*
 * Turns the user's board list into BoardAddress records: an --ip value (one address or a
 * last-octet range) or the text of a --boards file, each entry appended with its port and the
 * place it was named. CheckDistinct then refuses a list where one IPv4 address appears twice.
 * Addresses are read from the Latin-1 bytes of the text by the shared parsers and stored as the
 * text FormatIpv4 gives.
 */
#include "BoardList.h"

#include "Ipv4Address.h"
#include "NumberText.h"
#include "ScanRange.h"

#include <QHash>

#include <optional>

namespace {

std::optional<std::uint32_t> Ipv4(const QString &text)
{
    // toLatin1 may drop or replace characters it cannot encode, so the bytes alone could look like
    // an address; the round trip below catches that.
    const QByteArray latin = text.toLatin1();
    if (QString::fromLatin1(latin) != text) // not Latin-1: not an address either
        return std::nullopt;
    return ParseIpv4(std::string_view(latin.constData(), std::size_t(latin.size())));
}

BoardAddress Board(std::uint32_t address, quint16 port, const QString &source)
{
    return BoardAddress{QString::fromStdString(FormatIpv4(address)), port, source};
}

// Enough of a refused line to find it by: a line of a whole file is not repeated.
constexpr int QUOTED_LINE = 60;

QString Quoted(const QString &line)
{
    // For a 100-character line: the first 60 characters in quotes, then '...', then "(100
    // characters)".
    return line.size() <= QUOTED_LINE ? "'" + line + "'"
                                      : QString("'%1...' (%2 characters)").arg(line.left(QUOTED_LINE)).arg(line.size());
}

// "A.B.C.D-E", read as the scan reads it (the scan's own reason is not needed here).
bool ParseRange(const QString &text, std::uint32_t &first, std::uint32_t &last)
{
    const QByteArray latin = text.toLatin1();
    if (QString::fromLatin1(latin) != text)
        return false;
    std::string reason;
    return ParseLastOctetRange(std::string_view(latin.constData(), std::size_t(latin.size())), first, last, reason);
}

} // namespace

bool ParseIpArgument(const QString &text, quint16 port, QList<BoardAddress> &boards, QString &error)
{
    const QString source = "--ip " + text;
    if (!text.contains('-')) {
        const std::optional<std::uint32_t> address = Ipv4(text);
        if (!address) {
            error = QString("--ip %1: not an IPv4 address (a.b.c.d)").arg(text);
            return false;
        }
        boards.append(Board(*address, port, source));
        return true;
    }
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (!ParseRange(text, first, last)) {
        error = QString("--ip %1: not an IPv4 address (a.b.c.d) or a range of its last number "
                        "(a.b.c.d-e, d <= e <= 255)")
                    .arg(text);
        return false;
    }
    // Counted, not compared: a range ending at .255 of 255.255.255.x would wrap.
    for (std::uint32_t n = 0; n <= last - first; ++n)
        boards.append(Board(first + n, port, source));
    return true;
}

bool ParseBoardsText(const QString &text, const QString &source, quint16 port, QList<BoardAddress> &boards,
                     QString &error)
{
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Text from the first '#' on is dropped before trimming, so a blank or comment-only line
        // is skipped, yet its number still counts for the messages.
        const QString line = lines[i].section('#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QString where = QString("%1:%2").arg(source).arg(i + 1);
        const QStringList parts = line.split(':');
        // More than one ':' fits neither form; without a port part the caller's port applies, and
        // a given port must be 1..65535, so the quint16 cast keeps it whole.
        const std::optional<std::uint32_t> address = parts.size() <= 2 ? Ipv4(parts[0]) : std::nullopt;
        const std::optional<std::uint64_t> boardPort = parts.size() == 2
                                                           ? ParseBoundedNumber(parts[1].toStdString(), 1, 65535)
                                                           : std::optional<std::uint64_t>(port);
        if (!address || !boardPort) {
            error = QString("%1: %2 is not a board (ADDRESS or ADDRESS:PORT, IPv4 a.b.c.d, port 1..65535)")
                        .arg(where, Quoted(line));
            return false;
        }
        boards.append(Board(*address, quint16(*boardPort), where));
    }
    return true;
}

bool CheckDistinct(const QList<BoardAddress> &boards, QString &error)
{
    // Maps each ip text to the index where it was first seen, so the message can name both places;
    // ports are not part of the key.
    QHash<QString, int> seen;
    for (int i = 0; i < boards.size(); ++i) {
        const auto it = seen.constFind(boards[i].ip);
        if (it != seen.constEnd()) {
            error = QString("board %1 is named twice (%2 and %3): one board takes one conversation at a time")
                        .arg(boards[i].ip, boards[*it].source, boards[i].source);
            return false;
        }
        seen.insert(boards[i].ip, i);
    }
    return true;
}

