#pragma once

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other number. The run's table of
// outcomes names the signal that interrupted a run with it.
const char *StopSignalName(int signal);
