#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <unordered_map>
#include <vector>

// Inside the probe: this machine's IPv4 routes, read in one dump over
// netlink and read again when the kernel announces a change, so the echo
// engine learns whether an address is on a link (and so needs a neighbour
// entry) without one route question per address. It answers only where its
// reading is certain to agree with the kernel's own lookup: the default
// policy rules (local, main, default tables in turn) and routes without
// TOS or nexthop objects; elsewhere known() is false and the kernel is
// asked address by address.
class RouteTable {
public:
    RouteTable();
    ~RouteTable();
    RouteTable(const RouteTable&) = delete;
    RouteTable& operator=(const RouteTable&) = delete;

    // Reads the table again when the kernel announced a change since the
    // last look (looked for at most once a millisecond). False when the
    // routes cannot be read or are of a kind this table does not model.
    bool known();
    // Whether the kernel would hand a packet for destination straight to a
    // link: a unicast route without a gateway. Only when known().
    bool resolvesOnLink(in_addr destination) const;

private:
    struct Route {
        uint8_t type = 0;
        bool viaGateway = false;
        uint32_t priority = 0;
    };
    // One routing table: its routes by prefix length, then by network.
    struct Table {
        std::unordered_map<uint32_t, Route> byLength[33];
        std::vector<int> lengths;  // present, longest first
    };

    bool load();
    bool rulesAreTheDefault();
    bool readRoutes();
    bool addRoute(const void* message, size_t size);
    bool changed();

    Table m_tables[3];  // local, main, default: the order the rules ask them in
    int m_events = -1;  // announcements of route and rule changes
    bool m_known = false;
    int64_t m_lastLookNs = 0;
};
