#pragma once

#include "app-windows/SweepPort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the stand-in sweep does, set by a test before the file is chosen.
struct StandInScript {
    std::vector<std::string> sheets{"主机", "Sheet2"};
    // After the start: the progress it shows, then, when not empty, the
    // message it ends with, what lies beneath it, and whether it then closes
    // the dialog as a finished sweep does.
    std::string progress = "正在处理[主机] 1/2";
    std::string endMessage;
    MessageParts endParts;
    bool closeAfterEnd = false;
};

// A sweep as the dialog sees one: its own thread offers the sheets and, once
// begun, reports and ends as the script says, through the SweepView calls
// the real coordinator makes. It records what the dialog asked of it.
class StandInSweep : public SweepPort {
public:
    StandInSweep(SweepView& view, const StandInScript& script) : m_view(view), m_script(script) {}
    ~StandInSweep() override
    {
        stop();
        wait();
    }

    bool start(const std::string& workbook) override
    {
        if (running()) {
            return false;
        }
        wait();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started.push_back(workbook);
            m_begun = false;
        }
        m_stop = false;
        m_running = true;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    bool begin(const std::vector<int32_t>& sheets) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_begun) {
            return false;
        }
        m_begun = true;
        m_ticked = sheets;
        m_changed.notify_all();
        return true;
    }

    void stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }

    void wait() override
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    bool running() const override { return m_running; }
    bool leavingWritesNothing() const override { return m_running; }

    MessageParts explain(const std::string& message) const override
    {
        return message == m_script.endMessage ? m_script.endParts : MessageParts{};
    }

    std::vector<std::string> started() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    std::vector<int32_t> ticked() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ticked;
    }

private:
    void run()
    {
        for (const std::string& name : m_script.sheets) {
            m_view.AddSheetName(name);
        }
        m_view.EnableSelectButton(true);
        m_view.EnableStartButton(true);
        m_view.EnableSheetList(true);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_begun || m_stop; });
            if (m_stop) {
                m_running = false;
                return;
            }
        }
        m_view.SetStatusText(m_script.progress);
        if (!m_script.endMessage.empty()) {
            m_view.ShowMessage(m_script.endMessage);
            if (m_script.closeAfterEnd) {
                m_view.CloseDialog();
            }
            m_running = false;
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stop; });
        m_running = false;
    }

    SweepView& m_view;
    const StandInScript& m_script;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_started;
    std::vector<int32_t> m_ticked;
    bool m_begun = false;
    bool m_stop = false;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};
