#include "probe/EchoPacer.h"
#include "probe/EchoSettings.h"

#include <algorithm>
#include <limits>

namespace {

// The engine's timers wake it at most once in this long. Each wake-up costs
// a context switch, more than a request's own send: at 2,000 requests a
// second, waking for each one spent 70 us of CPU per request (fping, which
// sends back to back, spends 6). Waking every 2 ms sends 4 requests a time
// at that rate, still evenly spread at any scale a router or a receive
// buffer notices; a reply still wakes the engine at once, and what is due
// then goes out with it.
constexpr int64_t kWakeQuantumNs = 2000000;
// How far behind its pace the sender may fall and still catch up at once: a
// quantum's worth of requests, and as much again for a wake-up that comes
// late (timer slack, a burst of replies to read).
constexpr int64_t kCatchUpNs = 2 * kWakeQuantumNs;

}  // namespace

void EchoQueues::clear()
{
    waiting.clear();
    onLinkWaiting.clear();
    firstDue.clear();
    urgent.clear();
    ready.clear();
    deadlines.clear();
}

void EchoQueues::release()
{
    std::deque<size_t>().swap(waiting);
    std::deque<size_t>().swap(onLinkWaiting);
    std::deque<DueRequest>().swap(firstDue);
    std::deque<DueRequest>().swap(urgent);
    std::deque<size_t>().swap(ready);
    std::deque<ReplyDeadline>().swap(deadlines);
}

EchoPace::EchoPace(double rate)
{
    setRate(std::clamp(rate, kMinEchoRate, kMaxEchoRate));
}

void EchoPace::setRate(double rate)
{
    m_rate = rate;
    m_intervalNs = static_cast<int64_t>(1e9 / m_rate);
}

void EchoPace::limitTo(double most)
{
    setRate(std::max(kMinEchoRate, std::min(m_rate, most)));
}

void EchoPace::halve()
{
    setRate(std::max(kMinEchoRate, m_rate / 2));
}

// Evenly spaced; a late wake-up catches up what it missed, but never more
// than a burst of kCatchUpNs (or half an interval, at slow rates), so the
// pace holds over time without ever flooding.
void EchoPace::sent(int64_t now)
{
    m_nextSendNs = std::max(m_nextSendNs, now - std::max(kCatchUpNs, m_intervalNs / 2)) + m_intervalNs;
}

int64_t EchoPace::nextWake(const EchoQueues& queues, int64_t now, int64_t end, bool canStart,
                           int64_t sequenceFreeAt) const
{
    constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
    int64_t wake = end;
    int64_t sendAt = kNever;
    if (!queues.urgent.empty() || !queues.ready.empty() || canStart) {
        sendAt = m_nextSendNs;
    } else if (!queues.firstDue.empty()) {
        sendAt = std::max(m_nextSendNs, queues.firstDue.front().atNs);
    }
    if (sendAt != kNever) {
        wake = std::min(wake, std::max(sendAt, sequenceFreeAt));
    }
    if (!queues.deadlines.empty()) {
        wake = std::min(wake, queues.deadlines.front().atNs);
    }
    return std::max(wake, std::min(now + kWakeQuantumNs, end));
}
