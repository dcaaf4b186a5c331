#pragma once

#include <chrono>

// The user's requests to stop: Ctrl+C, a closed terminal or console, the
// service manager's stop (SIGINT, SIGHUP and SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break and the console's close, logoff and shutdown events on
// Windows). Caught, they end nothing by themselves: the program waits for
// them where it can stop in order, removing what it left half made.
namespace platform {

// Catches stop requests from now on. Called once, in main, before any
// thread starts: on POSIX the signals are blocked in the calling thread and
// every thread it starts inherits the block, so no other wait is broken.
void catchStopRequests();

// Waits up to timeout for a stop request; true when one came (it is then
// used up). A zero timeout only looks.
bool waitForStopRequest(std::chrono::milliseconds timeout);

}  // namespace platform
