#include "LargeBuffer.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t SMALLEST = std::size_t(1) << 20;
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t(2) << 20;

// [first, last) of the `unit`-aligned stretch inside [start, end); empty when none.
void Inside(std::uintptr_t start, std::uintptr_t end, std::uintptr_t unit, std::uintptr_t &first,
            std::uintptr_t &last)
{
    first = (start + unit - 1) & ~(unit - 1);
    last = end & ~(unit - 1);
    if (last < first)
        last = first;
}

} // namespace

void PrepareLargeBuffer(void *memory, std::size_t size)
{
    if (memory == nullptr || size < SMALLEST)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;
    // Refusals (an older kernel, no huge pages) leave the memory as it was.
#ifdef MADV_HUGEPAGE
    Inside(start, start + size, HUGE_PAGE, first, last);
    if (last > first)
        (void)::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    Inside(start, start + size, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), first, last);
    if (last > first)
        (void)::madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
#endif
}
