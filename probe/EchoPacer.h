#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// Inside the echo engine: the queues a probe's requests wait in, and the
// pace that lets them out and says when the engine must wake next.

constexpr double kMinEchoRate = 1;

// A request queued to go out as soon as the pace allows.
struct DueRequest {
    size_t probe = 0;
    uint64_t serial = 0;
    bool warmUp = false;
    int64_t atNs = 0;  // not before
};

// The end of a counted request's wait, in the order requests went out.
struct ReplyDeadline {
    int64_t atNs = 0;
    size_t probe = 0;
    uint64_t serial = 0;
    uint16_t sequence = 0;
};

// Probes by index. An entry may outlive its probe (answered early, decided
// meanwhile); the serial tells, where it is kept.
struct EchoQueues {
    std::deque<size_t> waiting;           // added, not started
    std::deque<size_t> onLinkWaiting;     // added, waiting for an on-link place
    std::deque<DueRequest> firstDue;      // warmed up: first counted request, in due order
    std::deque<DueRequest> urgent;        // due now: early first counted requests, resends
    std::deque<size_t> ready;             // answered: the next counted request
    std::deque<ReplyDeadline> deadlines;  // in the order requests went out

    size_t notStarted() const { return waiting.size() + onLinkWaiting.size(); }
    // Forgets every queued request: each probe was decided.
    void clear();
    // Forgets them and gives their memory back.
    void release();
};

// Requests evenly spaced at the rate in force.
class EchoPace {
public:
    // The asked rate, within kMinEchoRate and kMaxEchoRate.
    explicit EchoPace(double rate);

    double rate() const { return m_rate; }
    // Lowers the rate to what the sockets hold, never below kMinEchoRate.
    void limitTo(double most);
    // Our own pace overran a receive buffer.
    void halve();

    // Whether the next request may go out now.
    bool isDue(int64_t now) const { return now >= m_nextSendNs; }
    // A request went out at now.
    void sent(int64_t now);
    // The kernel had no room: the next try waits one interval.
    void holdOff(int64_t now) { m_nextSendNs = now + m_intervalNs; }

    // When the engine must look again, at the latest end and, unless end
    // comes first, no sooner than a quantum from now: the next request
    // it may send (canStart: a new address may start; sequenceFreeAt: when a
    // sequence number is free), or the first wait that ends.
    int64_t nextWake(const EchoQueues& queues, int64_t now, int64_t end, bool canStart, int64_t sequenceFreeAt) const;

private:
    void setRate(double rate);

    double m_rate = 0;
    int64_t m_intervalNs = 0;
    int64_t m_nextSendNs = 0;
};
