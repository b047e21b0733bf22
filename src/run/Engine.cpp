#include "Engine.h"

// Alone in its file: a program that links the run gets this one definition and no other.
CBootLoader bl;
