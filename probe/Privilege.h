#pragma once

#include <string>

// What the programs do with CAP_NET_RAW: the only thing it is granted for is
// the ICMP socket, and the socket goes to a process of its own, the prober,
// before any argument, environment-chosen plugin or workbook is read. See
// Privilege.cpp for why.

// Opens the raw ICMP socket while the right to do so is still held, starts
// the prober with it, closes it here and drops this process's capabilities.
// False when the prober could not be started or a capability not dropped;
// why then says which, and the program must not go on.
bool startProberAndDropPrivilege(std::string* why);

// Inside the probe: the prober's own drop, once it holds the socket.
bool dropProberCapabilities(std::string* why);
