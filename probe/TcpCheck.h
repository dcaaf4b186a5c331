#pragma once

// A hint for addresses that did not answer ping: does anything answer a TCP
// connection there? An accepted connection and a refused one (the kernel's
// reset for a closed port) both come from a host that is up; silence, a time
// out or an ICMP error tells nothing. Nothing is sent on a connection: each
// is closed as soon as it is answered. The echo verdict never depends on it.

#include "probe/Address.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A longer list is a port scan, not a hint; and each port adds to the time
// every silent address costs.
constexpr size_t kMaxTcpCheckPorts = 16;
// The wait for one connection: a host a few hops away answers a SYN in
// milliseconds, and the kernel sends a lost SYN again after 1 s, so the
// second one gets its chance too.
constexpr int kTcpConnectWaitMs = 2000;
// Connections under way at once, each a descriptor and a local port: well
// within the 1024 descriptors a process gets by default.
constexpr int kTcpCheckConcurrency = 256;

struct TcpPorts {
    std::vector<uint16_t> ports;  // in the order given, each once
    std::string error;            // non-empty: the list is refused, and why
};

// "22,80,443": decimal port numbers from 1 to 65535, separated by commas; a
// port given twice is tried once.
TcpPorts parseTcpPorts(const std::string& text);

enum class TcpAnswer : uint8_t {
    NotChecked,  // the check ended (cancelled, or failed) before this address
    Silent,      // no port answered: no reply in time, or an error
    Accepted,    // a connection was accepted
    Refused,     // a connection was refused: the host is up, the port closed
};

struct TcpCheckResult {
    TcpAnswer answer = TcpAnswer::NotChecked;
    uint16_t port = 0;  // the port that answered first, when one did
};

struct TcpCheckSettings {
    std::vector<uint16_t> ports;             // at least one
    int waitMs = kTcpConnectWaitMs;          // per connection
    int concurrency = kTcpCheckConcurrency;  // connections under way at once
};

// Whether this platform has the check; when not, why says so, and the
// front end refuses --tcp-check before anything is swept.
bool tcpCheckAvailable(std::string* why);

// Tries every port of settings at every address (network byte order), with
// at most settings.concurrency connections under way; an address is done once
// one of its ports answers or all of them were tried. results gets one entry
// per address, in order. When cancel becomes true the check closes its
// connections and returns within a fraction of a second, leaving the
// addresses it had not finished NotChecked. False, with why, when no socket
// could be had; what was learned until then stays in results.
bool checkTcpPorts(const std::vector<uint32_t>& addresses, const TcpCheckSettings& settings,
                   std::vector<TcpCheckResult>* results, const std::atomic<bool>* cancel = nullptr,
                   std::string* why = nullptr);

// The same for addresses of the sweep's own type: IPv4 ones are tried, an
// address of any other family is left NotChecked.
bool checkTcpPortsAt(const std::vector<Address>& addresses, const TcpCheckSettings& settings,
                     std::vector<TcpCheckResult>* results, const std::atomic<bool>* cancel = nullptr,
                     std::string* why = nullptr);
