#pragma once

#include <csignal>

namespace posix {

// The signals that are stop requests: SIGINT, SIGTERM and SIGHUP.
sigset_t stopSignals();

}  // namespace posix
