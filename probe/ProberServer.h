#pragma once

#include <sys/types.h>

// Inside the probe: the prober, a process of its own that alone holds the
// ICMP socket. It reads nothing but its requests on the channel (see
// ProberProtocol.h), loads nothing, runs nothing, and ends when the channel
// closes or its parent ends.

// Forks the prober with the ICMP socket this process reserved, and gives
// the parent its end of the channel; -1 when the fork or the channel failed
// (errno says why). The child never returns.
pid_t forkProber(int* channel);

// The prober's loop on its end of the channel, until the channel closes.
// For tests, which start it in a child of their own.
void serveProber(int channel);
