#pragma once

// The whole of ostrelin-cli after the application object: reads the verb (or rewrites an
// old spelling to one), its options over the config files' defaults, and runs it.
// Returns the exit status. Main thread.
int RunCommandLine(int argc, char *argv[]);
