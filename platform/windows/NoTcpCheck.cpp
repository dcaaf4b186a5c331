// --tcp-check on Windows: not there yet. Its POSIX check is a few hundred
// connections under way at once over poll(); Winsock's WSAPoll reports a
// refused connection differently (and not at all before Windows 10 2004),
// so the check is refused with its reason rather than give wrong hints.
#include "probe/TcpCheck.h"

namespace {

constexpr char kNotOnWindows[] = "the TCP check is not available on Windows yet; run the sweep without --tcp-check";

}  // namespace

bool tcpCheckAvailable(std::string* why)
{
    if (why) {
        *why = kNotOnWindows;
    }
    return false;
}

bool checkTcpPorts(const std::vector<uint32_t>&, const TcpCheckSettings&, std::vector<TcpCheckResult>*,
                   const std::atomic<bool>*, std::string* why)
{
    if (why) {
        *why = kNotOnWindows;
    }
    return false;
}
