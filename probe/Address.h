#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// One network address: its family and its bytes, in network order (an IPv4
// address in the first four). IPv4 is the only family a sweep probes; the
// type leaves room for IPv6 (sixteen bytes) and for names beside it, so the
// jobs, the reports and the checks that carry it need not change for them.
struct Address {
    enum class Family : uint8_t { None, Ipv4 };

    // No address; an IPv4 one comes from ipv4(), never from a bare integer,
    // whose byte order would be anyone's guess.
    Address() {}

    Family family = Family::None;
    std::array<uint8_t, 16> bytes{};

    // An IPv4 address given in network byte order, as the socket calls take it.
    static Address ipv4(uint32_t networkOrder);
    // The IPv4 address in network byte order; 0 for any other family.
    uint32_t ipv4NetworkOrder() const;

    bool operator==(const Address& other) const { return family == other.family && bytes == other.bytes; }
    bool operator!=(const Address& other) const { return !(*this == other); }
};

struct AddressHash {
    size_t operator()(const Address& address) const;
};

// What a cell's text is to a sweep.
enum class AddressText : uint8_t {
    NotAnAddress,  // its cell is neither probed nor painted
    NoUsableHost,  // an address, but of no one host a probe can reach: painted red, never probed
    Probeable,
};

// The one rule that decides what a cell's text is: a dotted quad (IsIpv4Text)
// is an address, and it names a host to probe when its groups are at most 255
// and it is a unicast address of one host (not 0/8, multicast or the
// reserved block). *address is set for a probeable one only.
AddressText readAddress(const char* text, Address* address);

// The address written as its family writes it: "10.0.0.1"; empty for none.
std::string addressText(const Address& address);
