// Preloaded into ostrelin-cli by tst_records (LD_PRELOAD): fsync() and fdatasync() fail
// with EIO, as on a disk that cannot keep what was written. A record then has not been
// kept, and the run must say so.
#include <cerrno>

extern "C" int fsync(int)
{
    errno = EIO;
    return -1;
}

extern "C" int fdatasync(int)
{
    errno = EIO;
    return -1;
}
