#pragma once

#include <cstddef>

// Readies fresh memory[0 .. size) that is about to be filled whole: its 2 MiB-aligned
// stretches asked for as huge pages, and all of its pages put in place in one call.
// Loading a large file fills some 25 MiB of fresh memory (the text, its records, the
// image, the progress table); one fault a 4 KiB page was most of the load's time where a
// fault is dear (a virtual machine). Only a hint: where the kernel declines, the pages
// come one fault at a time as before. Ranges under 1 MiB are left alone.
void PrepareLargeBuffer(void *memory, std::size_t size);
