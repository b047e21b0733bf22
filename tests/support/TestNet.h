#pragma once

#include <QString>

// Loopback addresses of this test run. Every simulated board binds port 6234, so two
// suites on one machine (a plain and a sanitized build, two clones) must not share
// addresses: CTest sets OSTRELIN_TEST_NET to the run's own 127.X block (see the CMake
// cache variable of the same name); unset, it is 127.0, today's addresses.
//
// TestAddress(20) is "127.0.0.20" in the default block; `subnet` picks the third octet.
QString TestAddress(int host, int subnet = 0);
// The first two octets of the block, e.g. "127.0".
QString TestNet();
