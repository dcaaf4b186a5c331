#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>

// What a cell's text must be to count as an IPv4 address, the address it
// names, and the address written back as text. Part of the probe's public
// face (Probe.h), since the sweep decides with it which cells to probe.

// True when text is a dotted quad of 1-3 digit groups (values not checked).
bool IsIpv4Text(const char* text);

// The address a text IsIpv4Text accepted names, so that two spellings of one
// host ("10.0.0.1", "010.0.0.1") are known as one; false when a group is
// above 255, or when it names no probeable unicast host (0/8, multicast,
// the reserved block). The address is in network byte order.
bool ipv4TextAddress(const char* text, uint32_t* address);

// Converts a text IsIpv4Text accepted as decimal groups (leading zeros are
// decimal, not octal); false when a group is above 255 or the address is no
// probeable unicast one (see isProbeableAddress). Never asks DNS.
bool parseDottedQuad(const char* text, in_addr* address);

// The address in dotted form.
std::string dottedQuad(in_addr address);
