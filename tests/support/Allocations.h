#pragma once

// Every allocation of a test's process through operator new, counted: a test reads the
// count around the stretch it is about (a run's frames, say) to show that it makes none.
// Linking a test that calls Allocations() replaces the global operator new and delete
// in that test's program.
long Allocations();
