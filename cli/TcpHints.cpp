#include "cli/TcpHints.h"

#include "platform/StopRequests.h"
#include "probe/Probe.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <unordered_map>

namespace {

constexpr size_t kNoAddress = std::numeric_limits<size_t>::max();
// How often the wait for the check looks for a stop request.
constexpr std::chrono::milliseconds kStopTick{50};

// The distinct addresses of the unreachable rows (two spellings of one
// address are one), and for each row the index of its address.
struct Targets {
    std::vector<Address> addresses;
    std::vector<size_t> ofRow;
};

Targets targetsOf(const std::vector<ReportRow>& rows)
{
    Targets targets;
    targets.ofRow.assign(rows.size(), kNoAddress);
    std::unordered_map<Address, size_t, AddressHash> index;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Address& address = rows[i].address;
        if (rows[i].reachable || address.family == Address::Family::None) {
            continue;
        }
        const auto [it, added] = index.emplace(address, targets.addresses.size());
        if (added) {
            targets.addresses.push_back(address);
        }
        targets.ofRow[i] = it->second;
    }
    return targets;
}

// The check runs on a thread of its own while this one waits for a stop
// request, so Ctrl-C ends it at once.
bool runCheck(const std::vector<Address>& addresses, const std::vector<uint16_t>& ports,
              std::vector<TcpCheckResult>* results, std::string* why)
{
    TcpCheckSettings settings;
    settings.ports = ports;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    bool ran = false;
    std::string failure;
    std::thread checker([&] {
        ran = checkTcpPortsAt(addresses, settings, results, &cancel, &failure);
        done = true;
    });
    while (!done && !cancel) {
        cancel = platform::waitForStopRequest(kStopTick);
    }
    checker.join();
    if (cancel) {
        *why = "the TCP check was interrupted; the addresses it had not finished have no TCP hint";
        return false;
    }
    if (!ran) {
        *why = "the TCP check failed: " + failure;
    }
    return ran;
}

}  // namespace

bool addTcpHints(std::vector<ReportRow>* rows, const std::vector<uint16_t>& ports, std::string* why)
{
    const Targets targets = targetsOf(*rows);
    if (targets.addresses.empty()) {
        return true;
    }
    std::vector<TcpCheckResult> results;
    const bool ran = runCheck(targets.addresses, ports, &results, why);
    for (size_t i = 0; i < rows->size(); ++i) {
        if (targets.ofRow[i] != kNoAddress && targets.ofRow[i] < results.size()) {
            (*rows)[i].tcp = results[targets.ofRow[i]];
        }
    }
    return ran;
}
