#pragma once

#include "probe/IcmpPacket.h"
#include "probe/ProbeSystem.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// Requests per second when nobody asks for another rate: high enough that a
// few hundred addresses are all under way well within a second, low enough
// that the replies fit the smallest receive buffer an unprivileged socket
// gets (about 400 replies) through a scheduling stall of 100 ms.
constexpr double kDefaultEchoRate = 2000;
// The fastest pace asked for: a gigabit link carries it with room to spare
// (50,000 requests and replies of 76 bytes are 60 Mbit/s), and the sequence
// numbers it uses in the 10 s each stays reserved come from as many echo
// identifiers as it takes (below).
constexpr double kMaxEchoRate = 50000;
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
};

struct EchoVerdict {
    uint64_t key = 0;
    int result = kPingTimedOut;  // a PingResult
    ProbeDetail detail;
};

// Probes many addresses at once, each by the rule of PingHost: three
// requests one after another, each answered within 5 s and in at most
// 1000 ms, the first failure deciding. With warmUp, each address first gets
// one request that decides nothing (see kWarmUpGap in the source). Each
// address's lines ("Pinging ...", "Reply from ...", "Request time out") go
// to the settings' log together when it is decided. Not thread-safe: one
// thread adds and runs.
class EchoEngine {
public:
    explicit EchoEngine(EchoSettings settings = {});
    ~EchoEngine();
    EchoEngine(const EchoEngine&) = delete;
    EchoEngine& operator=(const EchoEngine&) = delete;

    // Opens the socket (and, for fast rates, the further sockets or echo
    // identifiers they need). False when ICMP cannot be sent (why says how
    // to grant the right); every address is then decided kPingNoSocket.
    bool open(std::string* why = nullptr);

    // Queues a text that IsIpv4Text accepted; its verdict comes out of run
    // under key.
    void add(uint64_t key, const std::string& text);

    // Addresses added and not decided yet.
    size_t undecided() const;
    // Addresses added and not started yet.
    size_t waiting() const;
    // Echo identifiers in use, each with its own 65,536 sequence numbers.
    size_t identifiers() const;
    // Requests per second in force: the asked rate, lowered to what the
    // socket's receive buffer holds and after the socket dropped replies.
    double rate() const;

    // Sends what is due, reads replies and ends attempts whose time is up,
    // for at most maxWait; returns early once something was decided.
    void run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided);

    // Ends every probe at once: each undecided address is decided
    // kPingTimedOut, with nothing printed.
    void cancel(std::vector<EchoVerdict>* decided);

    // With nothing undecided, gives back the memory the probes took (a few
    // hundred bytes for each address that was in flight at once). The
    // sequence numbers stay reserved.
    void trim();

private:
    struct Probe;
    struct Slot;
    struct Deadline;
    struct Lane;
    struct Due;

    double preferDatagramSockets(double rawRate);
    void openLanes(size_t count);
    bool openDatagramLane();
    void decide(size_t index, int result, std::vector<EchoVerdict>* decided);
    bool mayStart(const Probe& probe) const;
    bool startNext(int64_t now, std::vector<EchoVerdict>* decided);
    bool sendNext(int64_t now, std::vector<EchoVerdict>* decided);
    void sendDue(int64_t now, std::vector<EchoVerdict>* decided);
    Lane* laneWithFreeSequence(int64_t now);
    bool sendRequest(size_t index, bool warmUp, int64_t now, std::vector<EchoVerdict>* decided);
    void warmUpEnded(size_t index, int64_t now);
    void expire(int64_t now, std::vector<EchoVerdict>* decided);
    void receiveAll(Lane& lane, int64_t now, std::vector<EchoVerdict>* decided);
    void drainErrorQueue(Lane& lane, std::vector<EchoVerdict>* decided);
    const Lane* laneOf(const uint8_t* data, size_t size, const Lane& receivedOn, uint16_t* sequence) const;
    void handleDatagram(const Lane& receivedOn, const uint8_t* data, size_t size, in_addr from, int ttl,
                        int64_t receivedNs, std::vector<EchoVerdict>* decided);
    void handleQueuedError(Lane& lane, const ProbeSystem::QueuedError& error, std::vector<EchoVerdict>* decided);
    void answered(size_t index, const EchoReply& reply, int64_t receivedNs, std::vector<EchoVerdict>* decided);
    void failEverything(const char* call, int error, std::vector<EchoVerdict>* decided);
    void closeLanes();
    void noteDrops();
    int64_t nextWake(int64_t now, int64_t end) const;
    Probe* probeForSlot(const Lane& lane, uint16_t sequence, bool* warmUp);

    EchoSettings m_settings;
    double m_rate;
    IcmpSocket m_socket;
    bool m_opened = false;
    int64_t m_intervalNs = 0;
    int64_t m_nextSendNs = 0;

    std::vector<Lane> m_lanes;
    size_t m_nextLane = 0;
    std::vector<pollfd> m_pollEntries;  // one per socket

    std::vector<Probe> m_probes;  // by index; freed entries are reused
    std::vector<size_t> m_freeProbes;
    std::deque<size_t> m_waiting;        // added, not started
    std::deque<size_t> m_onLinkWaiting;  // added, waiting for an on-link place
    std::deque<Due> m_firstDue;          // warmed up: first counted request, in due order
    std::deque<Due> m_urgent;            // due now: early first counted requests, resends
    std::deque<size_t> m_ready;          // answered: the next counted request
    std::deque<Deadline> m_deadlines;    // in the order requests went out
    std::vector<EchoVerdict> m_early;    // decided before run was called
    size_t m_undecided = 0;
    size_t m_inFlight = 0;
    size_t m_onLinkInFlight = 0;
};