#pragma once
// The address check names in_addr and htonl as POSIX spells them; on Windows
// both come from Winsock.
#include <winsock2.h>
