#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// The MAC address of a board from this host's neighbour table: known only for a board on
// a directly attached segment, and only once the host has talked to it (after it
// answered). The kernel is asked over netlink (RTM_GETNEIGH); where that fails,
// /proc/net/arp is read. Entries without a usable address (incomplete, failed) count as
// none. Returns "aa:bb:cc:dd:ee:ff", or an empty text when the table has none (always so
// on loopback). Blocks for at most about a second.
QString NeighbourMac(const QString &ipv4);

// The same from the text of /proc/net/arp: the address of `ipv4` in a complete entry.
QString MacFromArpTable(const QByteArray &table, const QString &ipv4);

// Whether this process may change the neighbour table (CAP_NET_ADMIN in effect).
bool MayForgetNeighbours();
// Deletes every entry of `ipv4` in this host's neighbour table (RTM_DELNEIGH, on each
// interface that has one; permanent entries are left), so that the next packet to it is resolved afresh: a board
// swapped in at that address answers from its own MAC at once. True also when there is
// none; false with the reason when the kernel refuses. Blocks for at most about a second.
bool ForgetNeighbour(const QString &ipv4, std::string &error);
