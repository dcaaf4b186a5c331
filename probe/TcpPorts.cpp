// The parts of --tcp-check every platform shares: the port list and the
// addresses of the sweep's own type; the check itself is the platform's.
#include "probe/TcpCheck.h"

#include <algorithm>
#include <string>

namespace {

// Five digits reach 99999, which covers 65535; a longer item is refused before std::stoul, which
// throws on a run of digits too long for unsigned long.
constexpr size_t kMaxPortDigits = 5;

bool parsePort(const std::string& item, uint16_t* port)
{
    // Digits only, so " 80" and "+80" are refused even though std::stoul would take them; "0080"
    // passes and reads as 80.
    if (item.empty() || item.size() > kMaxPortDigits ||
        !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const unsigned long value = std::stoul(item);
    // Five digits still let 0 and 65536 to 99999 through, for example "70000", so the range is
    // checked here.
    if (value < 1 || value > 65535) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

TcpPorts parseTcpPorts(const std::string& text)
{
    TcpPorts result;
    if (text.empty()) {
        result.error = "no port given (list them as 22,80,443)";
        return result;
    }
    size_t start = 0;
    for (;;) {
        // For the last item comma is npos, so comma - start is huge and substr takes everything to
        // the end of the text.
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        uint16_t port = 0;
        // "22,,80" and a trailing "22," each give an empty item, which fails here with its own
        // message.
        if (!parsePort(item, &port)) {
            // A refused list never leaves part of its ports behind.
            result.ports.clear();
            result.error = item.empty() ? "empty item in '" + text + "'"
                                        : "'" + item + "' is not a port number from 1 to 65535";
            return result;
        }
        // A repeated port keeps its first place; the linear search stays short because the list
        // never grows past kMaxTcpCheckPorts + 1.
        if (std::find(result.ports.begin(), result.ports.end(), port) == result.ports.end()) {
            result.ports.push_back(port);
        }
        // Counted after duplicates are dropped, so "80" repeated twenty times passes, but
        // seventeen different ports fail.
        if (result.ports.size() > kMaxTcpCheckPorts) {
            result.ports.clear();
            result.error = "more than " + std::to_string(kMaxTcpCheckPorts) + " ports in '" + text + "'";
            return result;
        }
        if (comma == std::string::npos) {
            return result;
        }
        start = comma + 1;
    }
}

bool checkTcpPortsAt(const std::vector<Address>& addresses, const TcpCheckSettings& settings,
                     std::vector<TcpCheckResult>* results, const std::atomic<bool>* cancel, std::string* why)
{
    std::vector<uint32_t> ipv4;
    // at[i] is where the i-th IPv4 address sits in addresses, so its result can be put back in
    // place.
    std::vector<size_t> at;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (addresses[i].family == Address::Family::Ipv4) {
            ipv4.push_back(addresses[i].ipv4NetworkOrder());
            at.push_back(i);
        }
    }
    std::vector<TcpCheckResult> checked;
    const bool ran = checkTcpPorts(ipv4, settings, &checked, cancel, why);
    // Filled after the check, so every address starts NotChecked, including those of other
    // families; when the check failed, whatever it learned is still copied over below.
    results->assign(addresses.size(), TcpCheckResult{});
    // Both bounds are checked, so a checked list shorter than at leaves the remaining addresses
    // NotChecked.
    for (size_t i = 0; i < checked.size() && i < at.size(); ++i) {
        (*results)[at[i]] = checked[i];
    }
    return ran;
}
