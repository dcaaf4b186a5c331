#pragma once

#include <cstdint>

// The dotted quad, as cells spell IPv4 addresses. readAddress (Address.h)
// puts the two together into the rule a sweep follows.

// True when text is a dotted quad of 1-3 digit groups (values not checked).
bool IsIpv4Text(const char* text);

// The address a text IsIpv4Text accepted names, so that two spellings of one
// host ("10.0.0.1", "010.0.0.1") are known as one; false when a group is
// above 255, or when it names no probeable unicast host (0/8, multicast,
// the reserved block). The address is in network byte order.
bool ipv4TextAddress(const char* text, uint32_t* address);
