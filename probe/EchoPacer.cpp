#include "probe/EchoPacer.h"
#include "probe/EchoSettings.h"

#include <algorithm>
#include <limits>

namespace {

// How far behind its pace the sender may fall and still catch up at once. A
// wake-up comes tens of microseconds late (timer slack, a burst of replies to
// read), which at 200,000 requests a second is some tens of requests each time;
// a millisecond's worth keeps the pace, and is no burst any buffer notices.
constexpr int64_t kCatchUpNs = 1000000;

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
    return std::max(wake, now);
}
