#pragma once

#include "probe/Probe.h"

// How the echo engine is asked to probe: its pace, the on-link addresses it
// keeps in flight, the uncounted request and where its lines go. The front
// ends offer these as options; EchoEngine.h holds the engine itself.

// Requests per second when nobody asks for another rate: high enough that a
// few hundred addresses are all under way well within a second, low enough
// that the replies fit the smallest receive buffer an unprivileged socket
// gets (about 400 replies) through a scheduling stall of 100 ms.
constexpr double kDefaultEchoRate = 2000;
// The fastest pace asked for: a gigabit link still carries it (200,000
// requests and replies of 76 bytes are 243 Mbit/s), a root's raw socket
// buffer holds its replies through a stall (see IcmpSocket), and the
// sequence numbers it uses in the 10 s each stays reserved come from as many
// echo identifiers as it takes (see EchoEngine). Routers and firewalls of a
// real network rate-limit ICMP long before that; the manual says so.
constexpr double kMaxEchoRate = 200000;
// On-link addresses in flight at once. Each one under way holds an entry in
// the neighbour table while its link address is resolved, and that table,
// shared by the whole machine, refuses new entries beyond gc_thresh3 (1024
// by default); a quarter of it leaves the rest of the machine its share.
// Addresses behind a gateway hold no entry and are not counted here.
constexpr int kDefaultEchoWindow = 256;

struct EchoSettings {
    double rate = kDefaultEchoRate;   // requests per second, evenly spaced
    int window = kDefaultEchoWindow;  // on-link addresses in flight
    // One uncounted request before the three that decide; see EchoEngine.
    bool warmUp = true;
    // Takes each address's lines; none: standard output.
    ProbeLogSink log;
    // When set, takes each address's lines with its key instead of log: the
    // prober sends them back beside the address's verdict.
    std::function<void(uint64_t key, const std::string& lines)> keyedLog;
};
