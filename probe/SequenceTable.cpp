#include "probe/SequenceTable.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace {

// A sequence number is free again only after its reservation; a fifth more
// numbers than the rate strictly uses leave room for resends.
constexpr double kSequenceHeadroom = 1.25;

uint16_t randomIdentifier()
{
    std::random_device source;
    return static_cast<uint16_t>(source());
}

}  // namespace

size_t lanesForSequences(double rate)
{
    const double numbers = rate * (kSequenceReservedNs / 1e9) * kSequenceHeadroom;
    return static_cast<size_t>(std::ceil(numbers / kSequencesPerIdentifier));
}

SequenceTable::~SequenceTable()
{
    close();
}

// Raw lanes take consecutive identifiers from a random start, so two sweeps
// on one machine rarely share one (and matching never relies on it alone). A
// datagram socket that cannot be had only lowers how fast the sweep may go.
void SequenceTable::open(const IcmpSocket& socket, size_t count)
{
    m_takeTurns = socket.kind == IcmpSocketKind::Datagram;
    m_nextLane = 0;
    EchoLane first;
    first.fd = socket.fd;
    if (socket.kind == IcmpSocketKind::Raw) {
        first.identifier = randomIdentifier();
        first.identifierKnown = true;
    }
    m_lanes.push_back(std::move(first));
    while (m_lanes.size() < count) {
        if (socket.kind == IcmpSocketKind::Raw) {
            EchoLane lane;
            lane.fd = socket.fd;
            lane.identifier = static_cast<uint16_t>(m_lanes.front().identifier + m_lanes.size());
            lane.identifierKnown = true;
            m_lanes.push_back(std::move(lane));
        } else if (!openDatagramLane()) {
            break;
        }
    }
    m_pollEntries.clear();
    for (const EchoLane& lane : m_lanes) {
        if (m_pollEntries.empty() || lane.ownsSocket) {
            m_pollEntries.push_back(pollfd{lane.fd, POLLIN, 0});
        }
    }
}

bool SequenceTable::openDatagramLane()
{
    int granted = 0;
    const int fd = openEchoDatagramSocket(&granted);
    if (fd < 0) {
        return false;
    }
    EchoLane lane;
    lane.fd = fd;
    lane.ownsSocket = true;
    m_lanes.push_back(std::move(lane));
    return true;
}

void SequenceTable::close()
{
    for (EchoLane& lane : m_lanes) {
        if (lane.ownsSocket) {
            activeProbeSystem().closeSocket(lane.fd);
        }
    }
    m_lanes.clear();
    m_pollEntries.clear();
}

EchoLane* SequenceTable::laneWithFreeSequence(int64_t now)
{
    for (size_t k = 0; k < m_lanes.size(); ++k) {
        EchoLane& lane = m_lanes[(m_nextLane + k) % m_lanes.size()];
        if (lane.slot(lane.nextSequence).reservedUntilNs <= now) {
            return &lane;
        }
    }
    return nullptr;
}

void SequenceTable::take(EchoLane& lane, const SequenceSlot& slot)
{
    const uint16_t sequence = lane.nextSequence++;
    if (m_takeTurns || lane.nextSequence == 0) {
        m_nextLane = (indexOf(lane) + 1) % m_lanes.size();
    } else {
        m_nextLane = indexOf(lane);
    }
    if (!lane.slots) {
        lane.slots.reset(new SequenceSlot[kSequencesPerIdentifier]);
    }
    lane.slots[sequence] = slot;
}

const EchoLane* SequenceTable::laneOfIdentifier(uint16_t identifier) const
{
    const auto offset = static_cast<uint16_t>(identifier - m_lanes.front().identifier);
    return offset < m_lanes.size() ? &m_lanes[offset] : nullptr;
}

int64_t SequenceTable::nextFreeAt() const
{
    int64_t freeAt = std::numeric_limits<int64_t>::max();
    for (const EchoLane& lane : m_lanes) {
        freeAt = std::min(freeAt, lane.slot(lane.nextSequence).reservedUntilNs);
    }
    return freeAt;
}
