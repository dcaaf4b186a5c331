#pragma once

#include "sweep/SweepThreads.h"

#include "probe/Probe.h"
#include "sweep/SweepObserver.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls until the condition holds; false when it did not within the limit.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Stands in for PingHost: answers from a table (reachable by default), records
// what it was asked, and when held, blocks like a silent host until the sweep's
// stop flag cancels it.
class StandInProber {
public:
    explicit StandInProber(std::map<std::string, int> codes = {}) : m_codes(std::move(codes)) {}

    void hold() { m_hold = true; }

    // Probes one address at a time through the stand-in.
    ProbeSettings settings()
    {
        ProbeSettings settings;
        settings.ping = function();
        return settings;
    }

    PingFunction function()
    {
        return [this](const char* text, const std::atomic<bool>* cancel) { return ping(text, cancel); };
    }

    std::vector<std::string> probed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_probed;
    }

private:
    int ping(const char* text, const std::atomic<bool>* cancel)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_probed.emplace_back(text);
        }
        if (m_hold) {
            while (cancel == nullptr || !cancel->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return kPingTimedOut;
        }
        const auto found = m_codes.find(text);
        return found == m_codes.end() ? kPingReachable : found->second;
    }

    const std::map<std::string, int> m_codes;
    std::atomic<bool> m_hold{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_probed;
};

// An observer made of functions, for a test that watches a few kinds of call.
struct HookObserver : SweepObserver {
    std::function<void(const ProbeJob& job, int resultCode, const ProbeDetail& detail)> onProbed;
    std::function<void(const ProbeJob& job, PreviousVerdict previous)> onCompared;
    std::function<void(const CellHistory& cell)> onHistory;

    void probed(const ProbeJob& job, int resultCode, const ProbeDetail& detail) override
    {
        if (onProbed) {
            onProbed(job, resultCode, detail);
        }
    }
    void compared(const ProbeJob& job, PreviousVerdict previous) override
    {
        if (onCompared) {
            onCompared(job, previous);
        }
    }
    void cellHistory(const CellHistory& cell) override
    {
        if (onHistory) {
            onHistory(cell);
        }
    }
};
