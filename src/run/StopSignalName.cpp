/*
 * Turns a stop signal's number into the name printed for it in outcomes.
 */
#include "StopSignalName.h"

#include <csignal>

const char *StopSignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}
