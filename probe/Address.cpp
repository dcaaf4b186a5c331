/*
 * Keeps an IPv4 address in the first four of sixteen bytes, exactly as given in network order, and
 * sorts a cell's text with IsIpv4Text, then ipv4TextAddress, into one of three answers.
 */
#include "probe/Address.h"

#include "probe/Ipv4Text.h"
#include "probe/ProbeText.h"

#include <cstring>
#include <functional>

Address Address::ipv4(uint32_t networkOrder)
{
    Address address;
    address.family = Family::Ipv4;
    std::memcpy(address.bytes.data(), &networkOrder, sizeof networkOrder);
    return address;
}

uint32_t Address::ipv4NetworkOrder() const
{
    if (family != Family::Ipv4) {
        return 0;
    }
    uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, bytes.data(), sizeof networkOrder);
    return networkOrder;
}

size_t AddressHash::operator()(const Address& address) const
{
    uint64_t high = 0;
    uint64_t low = 0;
    std::memcpy(&high, address.bytes.data(), sizeof high);
    std::memcpy(&low, address.bytes.data() + sizeof high, sizeof low);
    // Both halves are hashed together; for IPv4 the high half holds the address and the low half
    // is zero.
    return std::hash<uint64_t>()(high * 31 + low) ^ static_cast<size_t>(address.family);
}

AddressText readAddress(const char* text, Address* address)
{
    // In both early returns *address is left unchanged.
    if (!IsIpv4Text(text)) {
        return AddressText::NotAnAddress;
    }
    uint32_t networkOrder = 0;
    if (!ipv4TextAddress(text, &networkOrder)) {
        return AddressText::NoUsableHost;
    }
    *address = Address::ipv4(networkOrder);
    return AddressText::Probeable;
}

std::string addressText(const Address& address)
{
    switch (address.family) {
    case Address::Family::Ipv4:
        return addressText(address.ipv4NetworkOrder());
    case Address::Family::None:
        break;
    }
    return {};
}
