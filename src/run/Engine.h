#pragma once

#include "BootLoader.h"

namespace Run {
class Session;
}

// The program's only engine, constructed before main and destroyed after it. Every
// one-board face of the run (the window, the command line) drives this one.
extern CBootLoader bl;

namespace Run {
// The run on `bl`, shared between the engine's worker and the face's main thread; the
// free functions of Run.h act on it. Lives as long as `bl`.
Session &EngineSession();
} // namespace Run
