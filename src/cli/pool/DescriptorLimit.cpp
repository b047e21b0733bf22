/*
 * Reads RLIMIT_NOFILE and raises the soft limit to exactly `needed` only when it is finite and
 * lower; a finite hard limit below `needed` is refused instead.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

bool RaiseDescriptorLimit(unsigned long needed, std::string &error)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        error = std::string("cannot read the limit of open files: ") + std::strerror(errno);
        return false;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= needed)
        return true;
    // An unlimited soft limit already fits any count.
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        error = std::to_string(needed) + " open files are needed for the boards at work, but the limit is "
                + std::to_string(limit.rlim_max) + " (ulimit -Hn): lower --jobs or raise the limit";
        return false;
    }
    // Only the soft limit moves, up to the hard one: soft 1024, hard 4096, needed 1500 gives soft
    // 1500.
    limit.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        error = "cannot raise the limit of open files to " + std::to_string(needed) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
