#pragma once

#include "probe/ProbeSystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Inside the probe: the ICMP socket, raw where the kernel allows it, else the
// ICMP datagram socket. The rest of the program uses Probe.h.

enum class IcmpSocketKind { Raw, Datagram };

struct IcmpSocket {
    int fd = -1;
    IcmpSocketKind kind = IcmpSocketKind::Raw;
    int rawError = 0;       // errno of the refused raw socket
    int datagramError = 0;  // errno of the refused datagram socket
};

// A raw ICMP socket, or where that is refused the ICMP datagram socket;
// fd is -1 when neither can be had. The raw socket reserved at start-up is
// handed out first, to one user at a time.
IcmpSocket openIcmpSocket();
// Closes the socket, or gives the reserved one back for the next user.
void closeIcmpSocket(IcmpSocket* socket);

// Opens the raw ICMP socket now, while the process may, and keeps it for
// openIcmpSocket once the right to open one is gone. Does nothing when the
// raw socket is refused.
void reserveIcmpSocket();
// The reserved raw socket, -1 when there is none.
int reservedIcmpSocketFd();
// Closes the reserved socket: the program that handed it to its prober.
void closeReservedIcmpSocket();
// Why openIcmpSocket failed and how to grant the right.
std::string describeSocketFailure(const IcmpSocket& socket);

// On an ICMP datagram socket the kernel writes the socket's own identifier
// into every request: that identifier as the packet carries it. False on a
// raw socket, or before the kernel has bound the socket.
bool kernelEchoIdentifier(const IcmpSocket& socket, uint16_t* identifier);

// What the echo engine asks of each of its sockets, the same for every one:
// receive timestamps, the drop counter, the biggest receive buffer to be had,
// on a raw socket the filter of the ICMP types it reads, on a datagram
// socket the error queue. Returns the receive buffer the kernel granted.
int configureEchoSocket(int fd, IcmpSocketKind kind);
// A further ICMP datagram socket, configured like the first (its TTLs come as
// ancillary data); -1 when refused. granted: its receive buffer.
int openEchoDatagramSocket(int* granted);

// The errors a pending ICMP error of an ICMP datagram socket turns into, once,
// on its next receive or send: news for one of the addresses probed, not a
// fault of the socket. The socket's error queue says which request it was.
bool isIcmpErrorSignal(int error);

// Takes the socket's error queue (IP_RECVERR), at most limit entries, and
// hands each ICMP error to onError; stops early when the queue is empty.
void takeQueuedIcmpErrors(int fd, size_t limit, const std::function<void(const ProbeSystem::QueuedError&)>& onError);
