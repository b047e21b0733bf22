#pragma once

namespace Run {

// After a successful run, starts the board's application: sends JMP_TO_APP (one try,
// no answer) and waits until the worker has put it on the wire, at most 2 s. Main
// thread, blocking, while the worker still runs. False when it could not be sent.
bool Jump();

} // namespace Run
