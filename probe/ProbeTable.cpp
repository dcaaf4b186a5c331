/*
 * Keeps echo probes in a vector by index, reusing freed entries through a free list, and keeps
 * counts of undecided probes, probes in flight and on-link probes in flight. add hands out a live
 * entry with a fresh serial, start moves it into flight, and release frees it once decided.
 * current and awaitingSlot compare serials so that a stale index or sequence slot never reaches a
 * reused entry. brokenProbeRule checks one entry's flags, and brokenRule recounts every entry
 * against the kept counts.
 */
#include "probe/ProbeTable.h"

#include <algorithm>

const char* brokenProbeRule(const EchoProbe& probe)
{
    // A free entry is judged only by the two rules that fit it. For a live one, the first broken
    // rule found is the one returned.
    if (!probe.live) {
        if (probe.awaiting || probe.warmUpAwaiting) {
            return "a free entry awaits a reply";
        }
        return probe.lines.empty() ? nullptr : "a free entry keeps its lines";
    }
    if (!probe.started &&
        (probe.counting || probe.awaiting || probe.warmUpAwaiting || probe.answered != 0 || probe.resends != 0)) {
        return "a probe that has not started sent or counted something";
    }
    if (!probe.counting && (probe.awaiting || probe.answered != 0)) {
        return "a counted request came before counting began";
    }
    // The last counted answer decides a probe, so a live entry holding kEchoAttempts answers
    // breaks the rule.
    if (probe.answered < 0 || probe.answered >= kEchoAttempts) {
        return "an undecided probe has all its answers";
    }
    if (probe.detail.replies != probe.answered) {
        return "its answers and the replies in its detail differ";
    }
    if (probe.resends < 0 || probe.resends > kMaxResends) {
        return "more resends than allowed";
    }
    if (probe.warmUpAwaiting && probe.detail.warmUp != kWarmUpUnanswered) {
        return "an awaited uncounted request is not noted as unanswered";
    }
    return nullptr;
}

// A window below 1 becomes 1: window 0 still lets one on-link probe be in flight.
ProbeTable::ProbeTable(int window) : m_window(static_cast<size_t>(std::max(1, window))) {}

size_t ProbeTable::add(uint64_t key)
{
    size_t index;
    if (m_free.empty()) {
        index = m_probes.size();
        m_probes.emplace_back();
    } else {
        index = m_free.back();
        m_free.pop_back();
    }
    EchoProbe& probe = m_probes[index];
    // Resetting to a default EchoProbe clears whatever a reused entry held (flags, lines, detail)
    // before the new key and serial are set.
    probe = EchoProbe();
    probe.key = key;
    // Serials start at 1 and only grow, so a reused index never gets the serial of the probe it
    // held before.
    probe.serial = ++m_lastSerial;
    probe.live = true;
    ++m_undecided;
    return index;
}

EchoProbe* ProbeTable::current(size_t index, uint64_t serial)
{
    EchoProbe& probe = m_probes[index];
    return probe.live && probe.serial == serial ? &probe : nullptr;
}

EchoProbe* ProbeTable::awaitingSlot(const SequenceSlot& slot, size_t lane, uint16_t sequence, bool* warmUp)
{
    // After releaseMemory empties the vector, slots reserved earlier may still name indices that
    // no longer exist.
    if (slot.probe >= m_probes.size()) {
        return nullptr;
    }
    EchoProbe& probe = m_probes[slot.probe];
    // Only the serial bits a slot keeps (kSerialMask) are compared.
    if (!probe.live || (probe.serial & SequenceSlot::kSerialMask) != slot.serial) {
        return nullptr;
    }
    *warmUp = slot.warmUp;
    // The lane and sequence must match the request awaited now, so a slot from an attempt that was
    // since resent or answered no longer matches.
    const bool current = slot.warmUp
                             ? probe.warmUpAwaiting && probe.warmUpSequence == sequence && probe.warmUpLane == lane
                             : probe.awaiting && probe.sequence == sequence && probe.lane == lane;
    return current ? &probe : nullptr;
}

bool ProbeTable::mayStart(const EchoProbe& probe) const
{
    // kMaxInFlight bounds all probes, and the window bounds only on-link ones. With window 4 and 4
    // on-link in flight, an on-link probe waits but an off-link one may start.
    return !full() && (!probe.onLink || m_onLinkInFlight < m_window);
}

void ProbeTable::start(size_t index)
{
    EchoProbe& probe = m_probes[index];
    probe.started = true;
    ++m_inFlight;
    if (probe.onLink) {
        ++m_onLinkInFlight;
    }
}

void ProbeTable::release(size_t index)
{
    EchoProbe& probe = m_probes[index];
    // Only a started probe was counted in flight, so only it is taken off those counts.
    if (probe.started) {
        --m_inFlight;
        if (probe.onLink) {
            --m_onLinkInFlight;
        }
    }
    --m_undecided;
    probe.live = false;
    probe.awaiting = false;
    probe.warmUpAwaiting = false;
    // Swapping with an empty string gives back the memory of the lines, not only their contents.
    std::string().swap(probe.lines);
    m_free.push_back(index);
    // Runs after the flags are cleared, so the free-entry rules are the ones checked.
    checkProbeRules(probe);
}

void ProbeTable::releaseMemory()
{
    // An undecided probe still uses its index. m_lastSerial is kept, so new serials stay distinct
    // from old ones.
    if (m_undecided > 0) {
        return;
    }
    std::vector<EchoProbe>().swap(m_probes);
    std::vector<size_t>().swap(m_free);
}

std::string ProbeTable::brokenRule() const
{
    size_t live = 0;
    size_t inFlight = 0;
    size_t onLinkInFlight = 0;
    for (size_t index = 0; index < m_probes.size(); ++index) {
        const EchoProbe& probe = m_probes[index];
        if (const char* rule = brokenProbeRule(probe)) {
            return "entry " + std::to_string(index) + ": " + rule;
        }
        live += probe.live ? 1 : 0;
        inFlight += probe.live && probe.started ? 1 : 0;
        onLinkInFlight += probe.live && probe.started && probe.onLink ? 1 : 0;
    }
    // Every entry must be either live or on the free list, never both.
    if (live != m_undecided || live + m_free.size() != m_probes.size()) {
        return "the undecided count or the free list disagrees with the entries";
    }
    if (inFlight != m_inFlight || onLinkInFlight != m_onLinkInFlight) {
        return "the in-flight counts disagree with the entries";
    }
    if (m_inFlight > kMaxInFlight || m_onLinkInFlight > m_window) {
        return "more probes in flight than allowed";
    }
    return {};
}
