#pragma once

#include "probe/EchoSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Inside the probe: the messages between a program and its prober, the
// process that alone holds the ICMP socket (see Prober.h). Both ends are the
// same binary, so numbers travel in the machine's own byte order; every
// message is one datagram of a SOCK_SEQPACKET pair, and its length must be
// exactly what its kind and its counts say. The prober answers every request
// with one reply (a refused one with Refused), except StopPing, which has
// none, and Ping, whose Lines come before its Verdicts.

namespace prober {

enum class Kind : uint32_t {
    // requests
    Check = 1,  // may ICMP be sent?                         -> Status
    Open,       // start probing with these settings          -> Status
    Add,        // addresses to probe                         -> Status
    Run,        // probe for at most a while                  -> Verdicts
    Cancel,     // end every probe                            -> Verdicts
    Trim,       // give back the memory of finished probes    -> Status
    Close,      // the end of probing                         -> Status
    Ping,       // one address, one at a time (PingHost)      -> Lines..., Verdicts
    StopPing,   // give the running Ping up                   (no reply)
    // replies
    Status = 100,
    Verdicts,
    Lines,
    Refused,
};

// The largest message either end sends or accepts.
constexpr size_t kMaxMessage = 65536;
// Addresses in one Add; with their keys they fill under 48 KiB.
constexpr uint32_t kMaxAddsPerMessage = 4000;
// Addresses the prober keeps undecided at most: twice what the echo engine
// keeps in flight, so a program that floods it costs it bounded memory.
constexpr uint64_t kMaxUndecided = 131072;
// The longest single Run: the program asks again as long as it waits.
constexpr int64_t kMaxRunWaitNs = 10'000'000'000;
// Bytes of the probe's lines kept for one address, and of a reason.
constexpr size_t kMaxLinesPerVerdict = 4096;
constexpr size_t kMaxReason = 2048;

struct OpenRequest {
    double rate = kDefaultEchoRate;
    int32_t window = kDefaultEchoWindow;
    bool warmUp = true;
};

struct AddRequest {
    uint64_t key = 0;
    uint32_t address = 0;  // network byte order
};

struct PingRequest {
    uint64_t key = 0;
    uint32_t address = 0;  // network byte order
    bool warmUp = false;
};

struct Status {
    bool ok = false;
    int32_t rawError = 0;  // errno of a refused raw socket
    std::string reason;    // why ICMP cannot be sent, or why a request was refused
};

// One address's verdict with its lines, as the prober hands it back.
struct RemoteVerdict {
    EchoVerdict verdict;
    std::string lines;
};

struct Verdicts {
    bool final = true;  // more Verdicts follow when false
    uint64_t waiting = 0;
    uint64_t undecided = 0;
    double rate = 0;
    uint32_t identifiers = 0;
    std::vector<RemoteVerdict> decided;
};

// Whether an address is one the prober may be asked to probe: an IPv4
// unicast address, none of this network (0/8), multicast (224/4) or the
// reserved block (240/4, with the limited broadcast).
bool isProbeableAddress(uint32_t networkOrder);

// Why the settings are outside what the programs offer, or empty.
std::string checkOpenRequest(const OpenRequest& request);

// One message on the channel; false when it failed (errno says why).
bool sendMessage(int fd, const std::vector<uint8_t>& message);
// One message into buffer, resized to it: its size (0 for an empty one), or
// -1 when the channel failed or ended (errno EPIPE). A message longer than
// kMaxMessage is cut and says so in truncated.
long receiveMessage(int fd, std::vector<uint8_t>* buffer, bool* truncated);

// Encoding: one message each.
std::vector<uint8_t> encodeEmpty(Kind kind);
std::vector<uint8_t> encodeOpen(const OpenRequest& request);
std::vector<uint8_t> encodeAdd(const AddRequest* adds, size_t count);
std::vector<uint8_t> encodeRun(int64_t maxWaitNs);
std::vector<uint8_t> encodePing(const PingRequest& request);
std::vector<uint8_t> encodeStatus(const Status& status);
std::vector<uint8_t> encodeRefused(const std::string& reason);
std::vector<uint8_t> encodeLines(const std::string& lines);
// As many Verdicts messages as the decided take, the last one final.
std::vector<std::vector<uint8_t>> encodeVerdicts(const Verdicts& verdicts);

// Decoding: false when the message is not exactly one of its kind, or a
// value in it is outside the format (why then says which).
bool decodeKind(const uint8_t* data, size_t size, Kind* kind);
bool decodeOpen(const uint8_t* data, size_t size, OpenRequest* request, std::string* why);
bool decodeAdd(const uint8_t* data, size_t size, std::vector<AddRequest>* adds, std::string* why);
bool decodeRun(const uint8_t* data, size_t size, int64_t* maxWaitNs, std::string* why);
bool decodePing(const uint8_t* data, size_t size, PingRequest* request, std::string* why);
bool decodeEmpty(const uint8_t* data, size_t size, std::string* why);
bool decodeStatus(const uint8_t* data, size_t size, Status* status);
bool decodeReason(const uint8_t* data, size_t size, std::string* reason);  // Refused and Lines
bool decodeVerdicts(const uint8_t* data, size_t size, Verdicts* verdicts);

}  // namespace prober
