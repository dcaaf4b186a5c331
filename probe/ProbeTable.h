#pragma once

#include "probe/Probe.h"
#include "probe/SequenceTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <vector>

// Inside the echo engine: one entry per address under way, and the counts of
// those in flight that bound how many may start.

// Addresses in flight at once, whatever their route: what bounds memory
// (a few hundred bytes each) when many wait out their 5 s at a high rate.
constexpr size_t kMaxInFlight = 65536;
// An attempt whose reply our own socket may have dropped is sent again, not
// judged. The bound only keeps a flood of foreign ICMP from holding a sweep
// forever; the rate halves on every drop, so it is not reached in practice.
constexpr int kMaxResends = 5;

// One address's probe. Its flags move in one direction, and between steps
// these hold (brokenProbeRule checks them):
//   live            the entry holds an undecided address. A free entry awaits
//                   nothing and keeps no lines.
//   started         its first request was asked for. Before that it only
//                   waits in a queue: nothing counting, awaited, answered or
//                   resent.
//   onLink          known once it left the first queue; while started it
//                   holds one of the window's on-link places.
//   warmUpAwaiting  the uncounted request went out and is not answered; its
//                   detail says so (kWarmUpUnanswered). It may still be set
//                   while the counted requests run: a late answer is noted.
//   counting        the first counted request is queued or sent. Requests
//                   awaited (awaiting) and answers (answered) come only after.
//   answered        counted requests answered in time, fewer than
//                   kEchoAttempts while live (the last one decides), and as
//                   many as the replies in its detail (a slow one decides).
//   resends         never more than kMaxResends.
struct EchoProbe {
    uint64_t key = 0;
    uint64_t serial = 0;  // tells a reused entry from the probe it held before
    bool live = false;
    bool started = false;
    bool onLink = false;
    in_addr address{};
    bool counting = false;
    int answered = 0;
    bool awaiting = false;
    uint16_t sequence = 0;
    size_t lane = 0;
    uint32_t sentTick = 0;
    int64_t sentNs = 0;
    int64_t dropsAtSend = 0;
    int resends = 0;
    bool warmUpAwaiting = false;
    uint16_t warmUpSequence = 0;
    size_t warmUpLane = 0;
    uint32_t warmUpTick = 0;
    std::string lines;
    ProbeDetail detail;
};

// The rule above that probe breaks, in words; nullptr when it keeps them all.
const char* brokenProbeRule(const EchoProbe& probe);

// Where assertions are compiled in (the test builds), stops the program with
// the broken rule: a probe that breaks one would be judged wrongly. Costs
// nothing in a release build.
inline void checkProbeRules(const EchoProbe& probe)
{
#ifndef NDEBUG
    if (const char* rule = brokenProbeRule(probe)) {
        std::fprintf(stderr, "echo engine: a probe broke a rule of its flags: %s\n", rule);
        std::abort();
    }
#else
    static_cast<void>(probe);
#endif
}

class ProbeTable {
public:
    // window: on-link addresses in flight at once.
    explicit ProbeTable(int window);

    // A live entry for key, with a serial no entry of this table had before;
    // returns its index. Freed entries are reused.
    size_t add(uint64_t key);
    EchoProbe& operator[](size_t index) { return m_probes[index]; }
    const EchoProbe& operator[](size_t index) const { return m_probes[index]; }
    size_t size() const { return m_probes.size(); }
    size_t indexOf(const EchoProbe& probe) const { return static_cast<size_t>(&probe - m_probes.data()); }

    // The probe at index while it is still the one serial names.
    EchoProbe* current(size_t index, uint64_t serial);
    // The probe whose awaited request slot (lane, sequence) holds; nullptr
    // when that request was answered, given up or sent again since. warmUp:
    // whether it is the uncounted one.
    EchoProbe* awaitingSlot(const SequenceSlot& slot, size_t lane, uint16_t sequence, bool* warmUp);

    bool full() const { return m_inFlight >= kMaxInFlight; }
    bool mayStart(const EchoProbe& probe) const;
    // The probe goes in flight (onLink known).
    void start(size_t index);
    // The probe was decided: its entry is free again.
    void release(size_t index);
    size_t undecided() const { return m_undecided; }
    // With nothing undecided, gives every entry's memory back. Serials go on
    // where they were: slots reserved before still name the old ones.
    void releaseMemory();

    // The count that disagrees with the entries, or the first rule an entry
    // breaks, in words; empty when all hold. Reads every entry.
    std::string brokenRule() const;

private:
    std::vector<EchoProbe> m_probes;  // by index
    std::vector<size_t> m_free;
    // The engine's own: serials are compared only within one engine.
    uint64_t m_lastSerial = 0;
    size_t m_window;
    size_t m_undecided = 0;
    size_t m_inFlight = 0;
    size_t m_onLinkInFlight = 0;
};
