#include "probe/Ipv4Text.h"

#include "probe/IcmpPacket.h"
#include "probe/ProberProtocol.h"

#include <cstring>

namespace {

constexpr size_t kMaxDottedQuad = 15;  // "255.255.255.255"

bool isDigit(char c)
{
    return c >= '0' && c <= '9';  // not isdigit(): cell texts are UTF-8, chars may be negative
}

}  // namespace

bool IsIpv4Text(const char* text)
{
    if (!text || !*text) {
        return false;
    }
    const size_t length = strnlen(text, kMaxDottedQuad + 1);
    if (length > kMaxDottedQuad) {
        return false;
    }
    // Netmasks such as 255.255.255.0 sit next to addresses in these workbooks
    // and name no host; 255.255.255.255 is the broadcast address.
    if (length > 12 && std::strncmp(text, "255.255.255.", 12) == 0) {
        return false;
    }
    int digits = 0;
    int dots = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '.') {
            if (digits == 0 || digits > 3) {
                return false;
            }
            digits = 0;
            ++dots;
        } else if (isDigit(*p)) {
            ++digits;
        } else {
            return false;
        }
    }
    return digits >= 1 && digits <= 3 && dots == 3;
}

bool parseDottedQuad(const char* text, in_addr* address)
{
    if (!IsIpv4Text(text)) {
        return false;
    }
    uint32_t value = 0;
    unsigned group = 0;
    for (const char* p = text;; ++p) {
        if (*p == '.' || *p == '\0') {
            if (group > 255) {
                return false;
            }
            value = (value << 8) | group;
            group = 0;
            if (*p == '\0') {
                break;
            }
        } else {
            group = group * 10 + static_cast<unsigned>(*p - '0');
        }
    }
    // 0/8 is this machine (the kernel sends 0.0.0.0 to the local host), and
    // multicast and the reserved block name no one host: none of them is an
    // address a sweep can say anything about.
    address->s_addr = htonl(value);
    return prober::isProbeableAddress(address->s_addr);
}

bool ipv4TextAddress(const char* text, uint32_t* address)
{
    in_addr parsed{};
    if (!parseDottedQuad(text, &parsed)) {
        return false;
    }
    *address = parsed.s_addr;
    return true;
}
