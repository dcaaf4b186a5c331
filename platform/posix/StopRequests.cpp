#include "platform/StopRequests.h"

#include "platform/posix/StopSignals.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace posix {

// SIGHUP (a closed terminal or SSH session) counts: its default would end
// this program alone and leave a hook, in its own process group, running.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace posix

namespace platform {

void catchStopRequests()
{
    // Taken by the program's own wait (sigtimedwait, signalfd) rather than
    // by a handler: no probe's wait is interrupted, and the stop is handled
    // where the program can stop in order.
    const sigset_t set = posix::stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool waitForStopRequest(std::chrono::milliseconds timeout)
{
    const sigset_t set = posix::stopSignals();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
    return sigtimedwait(&set, nullptr, &wait) > 0;
}

}  // namespace platform
