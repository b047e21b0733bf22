#pragma once

#include "BootLoader.h"

// The program's only engine, constructed before main and destroyed after it. Every
// face of the run (the window, the command line) drives this one.
extern CBootLoader bl;
