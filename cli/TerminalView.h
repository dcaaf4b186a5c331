#pragma once

#include "DialogView.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The dialog's view of a sweep, drawn on a terminal: progress on standard
// error, as one line rewritten in place when standard error is a terminal and
// as plain lines otherwise; messages on standard error as they stand. The
// sweep threads call it; the command polls what they asked for.
// text with every control character but the line break written as \xHH:
// sheet names and cell texts come from whoever wrote the workbook, and an
// escape sequence in one would retitle or recolour the user's terminal.
std::string terminalText(const std::string& text);

class TerminalView : public DialogView {
public:
    // quiet: nothing is drawn at all (the command reports errors itself).
    TerminalView(bool updatingLine, bool quiet = false);
    ~TerminalView() override;
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    void SetStatusText(const std::string& text) override;
    void AddSheetName(const std::string& name) override;
    void EnableSelectButton(bool on) override;
    void EnableStartButton(bool on) override;
    void EnableSheetList(bool on) override;
    void ShowMessage(const std::string& text) override;
    void CloseDialog() override;

    bool closed() const { return m_closed.load(); }
    std::vector<std::string> sheetNames() const;

    // Clears the progress line so that the command's own lines start clean.
    void finishLine();

    // While standard output and standard error share a terminal, the probe's
    // lines would land in the middle of the progress line; this routes
    // standard output through a pipe and prints each of its lines above the
    // progress line instead. A no-op unless the progress line is updating.
    void startStdoutRelay();
    void stopStdoutRelay();

private:
    void writeErr(const std::string& text);
    void clearLineLocked();
    void relayLoop(int readFd);
    void relayLine(const std::string& line);

    const bool m_updatingLine;
    const bool m_quiet;
    mutable std::mutex m_mutex;
    std::string m_status;  // progress text on the updating line
    bool m_lineDrawn = false;
    std::vector<std::string> m_sheetNames;
    std::atomic<bool> m_closed{false};

    int m_realStdout = -1;
    std::thread m_relay;
};
