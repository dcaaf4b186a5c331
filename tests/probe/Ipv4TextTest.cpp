#include "probe/Ipv4Text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(IsIpv4Text, AcceptsDottedQuadsWithoutCheckingValues)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case kCases[] = {
        // accepted shapes, values unchecked
        {"1.2.3.4", true},
        {"0.0.0.0", true},
        {"255.255.0.0", true},
        {"255.255.254.255", true},
        {"999.999.999.999", true},
        {"010.001.000.001", true},
        {"256.1.1.1", true},
        // netmask and broadcast rows
        {"255.255.255.0", false},
        {"255.255.255.255", false},
        {"255.255.255.1", false},
        {"255.255.255.", false},
        // group and dot counts
        {"1.2.3.4.5", false},
        {"1..2.3", false},
        {"1.2.3", false},
        {".1.2.3", false},
        {"1.2.3.", false},
        {"1.2.3.1234", false},
        {"1234.1.1.1", false},
        {"1.2345.1.1", false},
        // anything that is not a digit or a dot, and length
        {"", false},
        {" 1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"1.2.3.4\n", false},
        {"1.2.3.a", false},
        {"-1.2.3.4", false},
        {"\xef\xbc\x91.2.3.4", false},  // fullwidth digit one
        {"1.2.3.4567890123", false},    // 16 characters
        {"111.222.333.4444", false},    // 16 characters
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsIpv4Text(c.text), c.accepted);
    }
    EXPECT_FALSE(IsIpv4Text(nullptr));
}

TEST(ParseDottedQuad, ReadsGroupsAsDecimalAndRejectsGroupsAbove255AndAddressesOfNoOneHost)
{
    struct Case {
        const char* text;
        const char* address;  // nullptr: no address
    };
    const Case kCases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"010.001.000.001", "10.1.0.1"},  // not octal 8.1.0.1
        {"08.09.0.1", "8.9.0.1"},         // invalid as octal, fine as decimal
        {"256.1.1.1", nullptr},
        {"1.2.3.256", nullptr},
        {"999.999.999.999", nullptr},
        {"localhost", nullptr},
        {"1.2.3", nullptr},
        // this network (the kernel sends 0.0.0.0 to this machine), multicast
        // and the reserved block name no one host on the network
        {"0.0.0.0", nullptr},
        {"0.1.2.3", nullptr},
        {"1.0.0.0", "1.0.0.0"},
        {"223.255.255.255", "223.255.255.255"},
        {"224.0.0.1", nullptr},
        {"239.255.255.255", nullptr},
        {"240.0.0.1", nullptr},
        {"255.255.254.255", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        in_addr address{};
        const bool parsed = parseDottedQuad(c.text, &address);
        ASSERT_EQ(parsed, c.address != nullptr);
        if (parsed) {
            char text[INET_ADDRSTRLEN];
            EXPECT_STREQ(inet_ntop(AF_INET, &address, text, sizeof text), c.address);
        }
    }
}

}  // namespace
