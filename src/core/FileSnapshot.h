#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// A file's bytes, read whole.
struct FileBytes
{
    std::unique_ptr<char[]> Data; // left uninitialised beyond Size: a snapshot is read, not filled
    std::size_t Size = 0;
};

// Reads a regular file whole into `bytes`, so that what is checked is what is used later,
// whatever happens to the file on disk. Anything that is not a regular file (a directory,
// a FIFO, a device such as /dev/zero) and any file over `limit` bytes is refused at once,
// before a byte is read: nothing here can block or run for long. False with `error` set
// to the reason, without the path.
bool ReadFileSnapshot(const char *path, std::size_t limit, FileBytes &bytes, std::string &error);

// Takes a file's bytes piece by piece, in order; false to read no further.
using PieceSink = std::function<bool(const char *data, std::size_t size)>;

// Reads a regular file as ReadFileSnapshot does, refusing what it refuses with the same
// reasons, but through one buffer of `piece` bytes, each piece handed to `each` as it
// comes and nothing kept: for a pass that needs the bytes once, at no cost in memory.
// True when the file was read to its end or `each` stopped it; false with `error` set.
bool ReadFilePieces(const char *path, std::size_t limit, std::size_t piece, const PieceSink &each,
                    std::string &error);

// Reads an open descriptor (a pipe, or a file given on standard input) to its end into
// `bytes`; more than `limit` bytes is refused. Blocks until the writer closes its end.
// The descriptor stays open. False with `error` set to the reason.
bool ReadStreamSnapshot(int fd, std::size_t limit, FileBytes &bytes, std::string &error);
