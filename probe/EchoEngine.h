#pragma once

#include "IcmpPacket.h"
#include "ProbeSystem.h"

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
// Every sequence number stays reserved for 10 s after its request (below), so
// 65,536 numbers sustain at most 6,553 requests per second.
constexpr double kMaxEchoRate = 6000;
// Addresses in flight at once. Each on-link address under way holds an entry
// in the neighbour table, which the machine shares and which refuses new
// entries beyond gc_thresh3 (1024 by default); a quarter of it leaves the
// rest of the machine its share.
constexpr int kDefaultEchoWindow = 256;

struct EchoSettings {
    double rate = kDefaultEchoRate;  // requests per second, evenly spaced
    int window = kDefaultEchoWindow;
};

struct EchoVerdict {
    uint64_t key = 0;
    int result = kPingTimedOut;  // a PingResult
    ProbeDetail detail;
};

// Probes many addresses at once over one ICMP socket, each by the rule of
// PingHost: three requests one after another, each answered within 5 s and
// in at most 1000 ms, the first failure deciding. Each address's lines
// ("Pinging ...", "Reply from ...", "Request time out") are printed together
// when it is decided. Not thread-safe: one thread adds and runs.
class EchoEngine {
public:
    explicit EchoEngine(EchoSettings settings = {});
    ~EchoEngine();
    EchoEngine(const EchoEngine&) = delete;
    EchoEngine& operator=(const EchoEngine&) = delete;

    // Opens the shared socket. False when ICMP cannot be sent (why says how
    // to grant the right); every address is then decided kPingNoSocket.
    bool open(std::string* why = nullptr);

    // Queues a text that IsIpv4Text accepted; its verdict comes out of run
    // under key.
    void add(uint64_t key, const std::string& text);

    // Addresses added and not decided yet.
    size_t undecided() const;
    // Addresses added and not started yet.
    size_t waiting() const;
    // Addresses in flight at most (the settings' window, at least 1).
    int window() const { return m_settings.window; }
    // Requests per second in force: the asked rate, lowered to what the
    // socket's receive buffer holds and after the socket dropped replies.
    double rate() const;

    // Sends what is due, reads replies and ends attempts whose time is up,
    // for at most maxWait; returns early once something was decided.
    void run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided);

    // Ends every probe at once: each undecided address is decided
    // kPingTimedOut, with nothing printed.
    void cancel(std::vector<EchoVerdict>* decided);

private:
    struct Probe;
    struct Slot;
    struct Deadline;

    void decide(size_t index, int result, std::vector<EchoVerdict>* decided);
    void startWaiting();
    void sendDue(int64_t now, std::vector<EchoVerdict>* decided);
    bool sendRequest(size_t index, int64_t now, std::vector<EchoVerdict>* decided);
    void expire(int64_t now, std::vector<EchoVerdict>* decided);
    void receiveAll(int64_t now, std::vector<EchoVerdict>* decided);
    void drainErrorQueue(std::vector<EchoVerdict>* decided);
    void handleDatagram(const uint8_t* data, size_t size, in_addr from, int ttl, int64_t receivedNs,
                        std::vector<EchoVerdict>* decided);
    void handleQueuedError(const ProbeSystem::QueuedError& error, std::vector<EchoVerdict>* decided);
    void answered(size_t index, const EchoReply& reply, int64_t receivedNs, std::vector<EchoVerdict>* decided);
    void failEverything(const char* call, int error, std::vector<EchoVerdict>* decided);
    void noteDrops();
    int64_t nextWake(int64_t now, int64_t end) const;
    Probe* probeForSequence(uint16_t sequence);

    EchoSettings m_settings;
    double m_rate;
    IcmpSocket m_socket;
    bool m_opened = false;
    uint16_t m_identifier = 0;  // as the packet carries it (little-endian)
    bool m_identifierKnown = false;
    int64_t m_intervalNs = 0;
    int64_t m_nextSendNs = 0;
    int64_t m_drops = 0;
    uint16_t m_nextSequence = 0;

    std::vector<Probe> m_probes;  // by index; freed entries are reused
    std::vector<size_t> m_freeProbes;
    std::deque<size_t> m_waiting;      // added, not started
    std::deque<size_t> m_ready;        // started, next request due
    std::deque<Deadline> m_deadlines;  // in the order requests went out
    std::unique_ptr<Slot[]> m_slots;   // by sequence number
    std::vector<EchoVerdict> m_early;  // decided before run was called
    size_t m_undecided = 0;
    size_t m_inFlight = 0;
};
