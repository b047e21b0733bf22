#pragma once

#include <cstdio>
#include <string>

// Writes `text` to `out` (standard output) whole, in order, before it returns: a write
// that a signal interrupts goes on, and one to a slow reader waits until it reads (also
// on a non-blocking descriptor). A closed standard output (a pipe whose reader has
// gone, `| head -1`) never stops a run: a write that fails is dropped, and so is
// everything after it, and standard error says so once. Main thread.
void WriteOut(std::FILE *out, const std::string &text);

// At the start of the program: SIGPIPE ignored, so that a write to a closed pipe fails
// instead of ending the process, and descriptors 0, 1 and 2 open (on /dev/null where
// they were closed), so that no file or socket the run opens is taken for one of them.
void PrepareStandardStreams();
