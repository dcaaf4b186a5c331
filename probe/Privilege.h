#pragma once

#include <string>

// What the programs do with CAP_NET_RAW: the only thing it is granted for is
// the ICMP socket, so main opens that socket and then gives up every
// capability, before any argument, environment-chosen plugin or workbook is
// read. See Privilege.cpp for why this is enough.

// Opens the raw ICMP socket while the right to do so is still held, keeping
// it for openIcmpSocket, then drops the capabilities. False when a
// capability could not be dropped; why then says which, and the program must
// not go on.
bool reserveIcmpSocketAndDropPrivilege(std::string* why);
