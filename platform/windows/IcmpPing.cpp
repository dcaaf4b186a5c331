// One address probed there and then (--one-at-a-time, the dialog's single
// checks) and the right to send ICMP, on Windows: the same echo engine the
// sweep uses, over IcmpSendEcho2, with one address in flight. The system's
// ICMP service needs no privilege, so there is no prober and no raw socket.
#include "probe/EchoEngine.h"
#include "probe/Probe.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <chrono>
#include <vector>

namespace {

// How often a waiting probe looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{100};

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

}  // namespace

int PingHost(const char* text, const std::atomic<bool>* cancel, ProbeDetail* detail, bool warmUp,
             const ProbeLogSink& log)
{
    EchoSettings settings;
    settings.warmUp = warmUp;
    settings.log = log;
    EchoEngine engine(settings);
    if (!engine.open()) {
        return kPingNoSocket;
    }
    engine.add(0, text);
    std::vector<EchoVerdict> decided;
    while (decided.empty()) {
        if (cancelled(cancel)) {
            engine.cancel(&decided);
            return kPingTimedOut;
        }
        engine.run(kCancelPoll, &decided);
    }
    if (detail) {
        *detail = decided.front().detail;
    }
    return decided.front().result;
}

bool canSendIcmp(std::string* why)
{
    const HANDLE icmp = IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE) {
        if (why) {
            *why = "the system's ICMP service (IcmpCreateFile) refused: error " + std::to_string(GetLastError());
        }
        return false;
    }
    IcmpCloseHandle(icmp);
    return true;
}
