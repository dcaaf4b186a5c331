#pragma once

#include "probe/EchoSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How one address is probed when a sweep goes one address at a time:
// PingHost, unless a test or a benchmark stands in for it. cancel is the
// sweep's m_bStop.
using PingFunction = std::function<int(const char* text, const std::atomic<bool>* cancel)>;

// How a sweep probes its addresses.
struct ProbeSettings {
    // Many addresses in flight at once over one socket (the default), or
    // strictly one after another, for networks that must never see more
    // than one probe at a time.
    bool oneAtATime = false;
    // Its warmUp and log hold one at a time as well.
    EchoSettings echo;
    // Stands in for PingHost; implies one at a time.
    PingFunction ping;
};

// What the probe worker hands addresses to: it starts a probe for each,
// and hands back each verdict under the key it was given.
class AddressProber {
public:
    virtual ~AddressProber() = default;
    // Whether another address may be handed over now; the worker takes jobs
    // only while it may, so a long queue of cells stays in the queue.
    virtual bool hasRoom() const = 0;
    virtual void begin(uint64_t key, const std::string& text) = 0;
    // Waits at most wait for verdicts; returns early once there are some.
    virtual void collect(std::chrono::milliseconds wait, std::vector<EchoVerdict>* verdicts) = 0;
    // Ends every probe at once; each undecided address gets kPingTimedOut.
    virtual void cancel(std::vector<EchoVerdict>* verdicts) = 0;
    // Nothing is under way: gives back the memory kept for probes.
    virtual void trim() {}
};

std::unique_ptr<AddressProber> makeAddressProber(const ProbeSettings& settings, const std::atomic<bool>* cancel);
