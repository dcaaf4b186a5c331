#pragma once

#include "probe/IcmpSocket.h"
#include "probe/Probe.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <poll.h>
#include <vector>

// Inside the echo engine: its echo identifiers (lanes), and for each of their
// sequence numbers which probe's request it was last sent for and until when
// it stays taken. A reply is matched through this table only.

constexpr size_t kSequencesPerIdentifier = 65536;
// A sequence number stays taken this long after its request went out, so a
// reply that comes late, even after its attempt was given up, can only ever
// be matched to the request it answers.
constexpr int64_t kSequenceReservedNs = 2 * kReplyWaitMs * 1000000;
// Echo identifiers (raw socket) or sockets (datagram socket, one kernel
// identifier each) at most: enough sequence numbers for the highest rate
// (39 identifiers) with room for resends, and on a datagram socket enough
// receive buffers for 130,000 replies a second at an unprivileged user's
// smallest (rmem_max 212,992).
constexpr size_t kMaxLanes = 64;

// 16 bytes, as every identifier keeps 65,536 of them: the probe's index and
// the low bits of its serial tell whether the slot's request is still the
// one its probe awaits.
struct SequenceSlot {
    static constexpr uint32_t kSerialMask = 0x7FFFFFFF;

    int64_t reservedUntilNs = std::numeric_limits<int64_t>::min();
    uint32_t probe = std::numeric_limits<uint32_t>::max();
    uint32_t serial : 31;
    uint32_t warmUp : 1;

    SequenceSlot() : serial(0), warmUp(0) {}
    SequenceSlot(uint32_t probeIndex, uint64_t probeSerial, int64_t until, bool isWarmUp)
        : reservedUntilNs(until), probe(probeIndex), serial(probeSerial & kSerialMask), warmUp(isWarmUp ? 1 : 0)
    {}
};

// A sequence number no request has taken yet.
inline const SequenceSlot kUntakenSequence{};

// One echo identifier with its sequence numbers. On a raw socket every lane
// shares the socket and we choose the identifiers; on a datagram socket the
// kernel gives each socket one identifier, so each lane has its own socket.
struct EchoLane {
    int fd = -1;
    bool ownsSocket = false;
    uint16_t identifier = 0;  // as the packet carries it (little-endian)
    bool identifierKnown = false;
    uint16_t nextSequence = 0;
    int64_t drops = 0;
    // Made at the lane's first request (1 MiB): lanes opened for the
    // highest rate cost nothing on a sweep that never reaches them.
    std::unique_ptr<SequenceSlot[]> slots;

    const SequenceSlot& slot(uint16_t sequence) const { return slots ? slots[sequence] : kUntakenSequence; }
};

// Identifiers a rate needs so that no sequence number is wanted again while
// it is still reserved.
size_t lanesForSequences(double rate);

class SequenceTable {
public:
    SequenceTable() = default;
    ~SequenceTable();
    SequenceTable(const SequenceTable&) = delete;
    SequenceTable& operator=(const SequenceTable&) = delete;

    // Up to count lanes, the first on socket (which stays the caller's).
    void open(const IcmpSocket& socket, size_t count);
    // Closes the further sockets the lanes opened and forgets every lane.
    void close();

    size_t size() const { return m_lanes.size(); }
    EchoLane& operator[](size_t index) { return m_lanes[index]; }
    const EchoLane& operator[](size_t index) const { return m_lanes[index]; }
    std::vector<EchoLane>& lanes() { return m_lanes; }
    size_t indexOf(const EchoLane& lane) const { return static_cast<size_t>(&lane - m_lanes.data()); }

    // The next lane, in turn, whose next sequence number is free by now;
    // nullptr when every lane's is still reserved.
    EchoLane* laneWithFreeSequence(int64_t now);
    // A request went out on lane with its next sequence number: that number
    // is slot's now. Datagram lanes take turns, request by request, so their
    // replies spread over their sockets' buffers; raw lanes share one socket,
    // so each is used up before the next, and a sweep touches only the
    // lanes its requests fill.
    void take(EchoLane& lane, const SequenceSlot& slot);
    // On a raw socket the identifier names the lane; nullptr when none of
    // ours carries it.
    const EchoLane* laneOfIdentifier(uint16_t identifier) const;
    // When the first lane's next sequence number comes free.
    int64_t nextFreeAt() const;

    // One poll entry per socket, in lane order: on a raw socket lane 0's,
    // else lane i's, so entry i polls lane i.
    pollfd* pollEntries() { return m_pollEntries.data(); }
    size_t pollCount() const { return m_pollEntries.size(); }

private:
    bool openDatagramLane();

    std::vector<EchoLane> m_lanes;
    size_t m_nextLane = 0;
    bool m_takeTurns = false;  // datagram lanes
    std::vector<pollfd> m_pollEntries;
};
