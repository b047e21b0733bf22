#pragma once

#include <QString>

// The name a station's leases and serials carry in a shared database: its host name and
// its process ("line-3 (pid 4242)"), so that two stations on one host, or a station and
// its own run restarted after a kill, are never taken for one another: a station that
// starts voids what is assigned to its own name, and a live neighbour's never is.
QString StationName();
