#pragma once

#include "sweep/DialogView.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Records every call the sweep threads make, in order, as "Kind:argument"
// lines; ShowMessage returns at once, as if the user dismissed it.
class RecordingView : public DialogView {
public:
    void SetStatusText(const std::string& text) override { record("status:" + text); }
    void AddSheetName(const std::string& name) override { record("sheet:" + name); }
    void EnableSelectButton(bool on) override { record(flag("select:", on)); }
    void EnableStartButton(bool on) override { record(flag("start:", on)); }
    void EnableSheetList(bool on) override { record(flag("list:", on)); }
    void ShowMessage(const std::string& text) override { record("message:" + text); }
    void CloseDialog() override { record("close:"); }
    bool offersSheetsAgain() const override { return ticksAgain; }

    // As the dialog: after a ticked sheet fails, the user may tick again.
    bool ticksAgain = false;

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    // The recorded calls of one kind ("status", "message", ...), arguments only.
    std::vector<std::string> callsOf(const std::string& kind) const
    {
        const std::string prefix = kind + ":";
        std::vector<std::string> found;
        for (const std::string& call : calls()) {
            if (call.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(call.substr(prefix.size()));
            }
        }
        return found;
    }

    // The calls other than status texts, whose order against the other
    // calls depends on how probing and painting overlap.
    std::vector<std::string> callsExceptStatus() const
    {
        std::vector<std::string> found;
        for (const std::string& call : calls()) {
            if (call.compare(0, 7, "status:") != 0) {
                found.push_back(call);
            }
        }
        return found;
    }

    // The status texts that begin with label, in order.
    std::vector<std::string> statusesStartingWith(const std::string& label) const
    {
        std::vector<std::string> found;
        for (const std::string& status : callsOf("status")) {
            if (status.compare(0, label.size(), label) == 0) {
                found.push_back(status);
            }
        }
        return found;
    }

    // Waits until the call was recorded; false when it was not within the limit.
    bool waitForCall(const std::string& call, std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const std::string& recorded : m_calls) {
                if (recorded == call) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    static std::string flag(const char* kind, bool on) { return kind + std::to_string(on ? 1 : 0); }

    void record(std::string call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};
