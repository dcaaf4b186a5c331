#include "probe/RouteTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A change is looked for at most this often: reading the table again late
// by a millisecond only miscounts the on-link places of the addresses
// started meanwhile, never a verdict.
constexpr int64_t kLookEveryNs = 1000000;
// The tables the default policy rules ask, in their order.
constexpr uint32_t kTableIds[3] = {RT_TABLE_LOCAL, RT_TABLE_MAIN, RT_TABLE_DEFAULT};

int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int openRouteSocket(uint32_t groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    // The kernel answers a dump while it is asked; the limit only keeps a
    // sweep from hanging should it ever not.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks for every object of one kind (RTM_GETROUTE, RTM_GETRULE) and hands
// each message to onMessage; false when the dump failed or onMessage
// refused one.
bool dump(uint16_t type, const std::function<bool(const nlmsghdr*)>& onMessage)
{
    const int fd = openRouteSocket(0);
    if (fd < 0) {
        return false;
    }
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = AF_INET;
    bool ok = ::send(fd, &request, request.header.nlmsg_len, 0) >= 0;
    alignas(nlmsghdr) static thread_local char buffer[32768];
    for (bool done = false; ok && !done;) {
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            ok = false;
            break;
        }
        auto length = static_cast<unsigned>(size);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR || (header->nlmsg_flags & NLM_F_DUMP_INTR) || !onMessage(header)) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

// Rules with nothing to select by and no other action than "ask this table".
bool isPlainTableRule(const nlmsghdr* header, uint32_t* table)
{
    const auto* rule = static_cast<const fib_rule_hdr*>(NLMSG_DATA(header));
    if (rule->action != FR_ACT_TO_TBL || rule->src_len != 0 || rule->dst_len != 0 || rule->tos != 0 ||
        rule->flags != 0) {
        return false;
    }
    *table = rule->table;
    int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(fib_rule_hdr)));
    for (auto* attribute =
             reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(rule) + NLMSG_ALIGN(sizeof(fib_rule_hdr)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == FRA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
            std::memcpy(table, RTA_DATA(attribute), sizeof *table);
        } else if (attribute->rta_type == FRA_SUPPRESS_PREFIXLEN || attribute->rta_type == FRA_SUPPRESS_IFGROUP) {
            // Every rule carries these; all ones means "suppress nothing".
            uint32_t suppress = 0;
            std::memcpy(&suppress, RTA_DATA(attribute), std::min<size_t>(sizeof suppress, RTA_PAYLOAD(attribute)));
            if (suppress != ~uint32_t{0}) {
                return false;
            }
        } else if (attribute->rta_type != FRA_PRIORITY && attribute->rta_type != FRA_PROTOCOL) {
            return false;
        }
    }
    return true;
}

// A multipath route reaches a link straight only through a nexthop without
// a gateway.
bool everyNexthopHasAGateway(const rtattr* multipath)
{
    int length = static_cast<int>(RTA_PAYLOAD(multipath));
    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
    while (RTNH_OK(hop, length)) {
        bool gateway = false;
        int inner = static_cast<int>(hop->rtnh_len - sizeof(rtnexthop));
        for (const rtattr* a = RTNH_DATA(hop); RTA_OK(a, inner); a = RTA_NEXT(a, inner)) {
            gateway = gateway || a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA;
        }
        if (!gateway) {
            return false;
        }
        length -= NLMSG_ALIGN(hop->rtnh_len);
        hop = RTNH_NEXT(hop);
    }
    return true;
}

}  // namespace

RouteTable::RouteTable()
{
    m_events = openRouteSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE);
    m_known = m_events >= 0 && load();
    m_lastLookNs = monotonicNs();
}

RouteTable::~RouteTable()
{
    if (m_events >= 0) {
        ::close(m_events);
    }
}

bool RouteTable::known()
{
    if (m_events < 0) {
        return false;
    }
    const int64_t now = monotonicNs();
    if (now - m_lastLookNs >= kLookEveryNs) {
        m_lastLookNs = now;
        if (changed()) {
            m_known = load();
        }
    }
    return m_known;
}

// Takes every announcement queued; one that was lost (the socket's buffer
// overflowed) counts as a change too.
bool RouteTable::changed()
{
    alignas(nlmsghdr) char buffer[8192];
    bool any = false;
    for (;;) {
        const ssize_t size = ::recv(m_events, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size > 0 || (size < 0 && errno == ENOBUFS)) {
            any = true;
            continue;
        }
        if (size < 0 && errno == EINTR) {
            continue;
        }
        return any;
    }
}

bool RouteTable::load()
{
    for (Table& table : m_tables) {
        for (auto& routes : table.byLength) {
            routes.clear();
        }
        table.lengths.clear();
    }
    if (!rulesAreTheDefault() || !readRoutes()) {
        return false;
    }
    for (Table& table : m_tables) {
        for (int length = 32; length >= 0; --length) {
            if (!table.byLength[length].empty()) {
                table.lengths.push_back(length);
            }
        }
    }
    return true;
}

// Policy routing of its own (rules that select by source, mark, interface
// or that ask other tables) is the kernel's to answer.
bool RouteTable::rulesAreTheDefault()
{
    std::vector<uint32_t> tables;
    const bool read = dump(RTM_GETRULE, [&](const nlmsghdr* header) {
        uint32_t table = 0;
        if (header->nlmsg_type != RTM_NEWRULE || !isPlainTableRule(header, &table)) {
            return false;
        }
        tables.push_back(table);
        return true;
    });
    return read && tables == std::vector<uint32_t>(std::begin(kTableIds), std::end(kTableIds));
}

bool RouteTable::readRoutes()
{
    return dump(RTM_GETROUTE, [this](const nlmsghdr* header) {
        return header->nlmsg_type != RTM_NEWROUTE || addRoute(header, header->nlmsg_len);
    });
}

// False for a route this table cannot read as the kernel would.
bool RouteTable::addRoute(const void* message, size_t size)
{
    const auto* header = static_cast<const nlmsghdr*>(message);
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (route->rtm_family != AF_INET || route->rtm_dst_len > 32) {
        return false;
    }
    if (route->rtm_tos != 0) {
        return false;
    }
    uint32_t tableId = route->rtm_table;
    uint32_t destination = 0;
    Route entry;
    entry.type = route->rtm_type;
    int length = static_cast<int>(size - NLMSG_LENGTH(sizeof(rtmsg)));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type) {
        case RTA_TABLE:
            std::memcpy(&tableId, RTA_DATA(attribute), sizeof tableId);
            break;
        case RTA_DST:
            std::memcpy(&destination, RTA_DATA(attribute), sizeof destination);
            break;
        case RTA_PRIORITY:
            std::memcpy(&entry.priority, RTA_DATA(attribute), sizeof entry.priority);
            break;
        case RTA_GATEWAY:
        case RTA_VIA:
            entry.viaGateway = true;
            break;
        case RTA_MULTIPATH:
            entry.viaGateway = everyNexthopHasAGateway(attribute);
            break;
        case RTA_NH_ID:
            return false;  // its gateway is in a nexthop object
        default:
            break;
        }
    }
    // A nexthop the kernel marked dead is passed over by its lookup.
    if (route->rtm_flags & RTNH_F_DEAD) {
        return true;
    }
    const auto table = std::find(std::begin(kTableIds), std::end(kTableIds), tableId);
    if (table == std::end(kTableIds)) {
        return true;  // no rule asks it
    }
    auto& routes = m_tables[table - std::begin(kTableIds)].byLength[route->rtm_dst_len];
    const auto [existing, added] = routes.try_emplace(destination, entry);
    // Of routes to one prefix the lookup takes the lowest metric.
    if (!added && entry.priority < existing->second.priority) {
        existing->second = entry;
    }
    return true;
}

bool RouteTable::resolvesOnLink(in_addr destination) const
{
    const uint32_t host = ntohl(destination.s_addr);
    for (const Table& table : m_tables) {
        for (const int length : table.lengths) {
            const uint32_t mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
            const auto found = table.byLength[length].find(htonl(host & mask));
            if (found == table.byLength[length].end()) {
                continue;
            }
            if (found->second.type == RTN_THROW) {
                break;  // on to the next table
            }
            return found->second.type == RTN_UNICAST && !found->second.viaGateway;
        }
    }
    // No route: the send fails at once, without asking any neighbour.
    return false;
}
