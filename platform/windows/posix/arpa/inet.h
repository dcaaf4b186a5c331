#pragma once
// The address check and its tests name in_addr, htonl and inet_pton as POSIX
// spells them; on Windows
// all come from Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
