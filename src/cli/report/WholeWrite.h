#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes all `size` bytes at `data` to `fd` with write(2), in order, as many writes as
// it takes: a write cut short or interrupted by a signal (EINTR) goes on where it
// stopped, and one that would block (EAGAIN on a non-blocking descriptor, a slow
// reader's full pipe) waits until the descriptor takes more. 0 when all is written,
// else the errno of the write that failed (EPIPE: the reader has gone).
int WriteWhole(int fd, const char *data, std::size_t size);

// The same for a stream: what stdio holds of it is flushed first, then `text` leaves
// with WriteWhole() on its descriptor. A stream without one (open_memstream) takes it
// through stdio. 0, or the errno of what failed.
int WriteWhole(std::FILE *stream, const std::string &text);
