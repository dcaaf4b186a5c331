#include "probe/Address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The one rule a sweep reads a cell's text by: what it is, and the address
// written back as its family writes it.
TEST(ReadAddress, TellsAddressesFromOtherTextsAndWritesThemBack)
{
    struct Case {
        const char* text;
        AddressText kind;
        const char* written;  // the address written back; "" for none
    };
    const Case kCases[] = {
        // probeable hosts, each spelling written one way
        {"10.0.0.1", AddressText::Probeable, "10.0.0.1"},
        {"010.000.000.001", AddressText::Probeable, "10.0.0.1"},
        {"127.255.255.255", AddressText::Probeable, "127.255.255.255"},
        {"223.255.255.254", AddressText::Probeable, "223.255.255.254"},
        // dotted quads that name no one host: painted red, never probed
        {"256.1.1.1", AddressText::NoUsableHost, ""},
        {"0.1.2.3", AddressText::NoUsableHost, ""},
        {"224.0.0.1", AddressText::NoUsableHost, ""},
        {"240.0.0.1", AddressText::NoUsableHost, ""},
        // not addresses at all: netmasks, names, near misses
        {"255.255.255.0", AddressText::NotAnAddress, ""},
        {"host.example", AddressText::NotAnAddress, ""},
        {"1.2.3", AddressText::NotAnAddress, ""},
        {" 10.0.0.1", AddressText::NotAnAddress, ""},
        {"", AddressText::NotAnAddress, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        Address address;
        EXPECT_EQ(readAddress(c.text, &address), c.kind);
        EXPECT_EQ(addressText(address), c.written);
        EXPECT_EQ(address.family, *c.written ? Address::Family::Ipv4 : Address::Family::None);
    }
}

TEST(Address, HoldsAnIpv4AddressInNetworkOrder)
{
    const uint32_t networkOrder = htonl(0x0A000102);
    const Address address = Address::ipv4(networkOrder);
    EXPECT_EQ(address.ipv4NetworkOrder(), networkOrder);
    EXPECT_EQ(addressText(address), "10.0.1.2");
    EXPECT_EQ(address.bytes[0], 10);
    EXPECT_EQ(address.bytes[3], 2);
    // Two spellings of one host are one address, and hash alike.
    Address other;
    ASSERT_EQ(readAddress("10.000.1.02", &other), AddressText::Probeable);
    EXPECT_EQ(other, address);
    EXPECT_EQ(AddressHash()(other), AddressHash()(address));
    EXPECT_NE(Address(), address);
    EXPECT_EQ(Address().ipv4NetworkOrder(), 0U);
}

}  // namespace
