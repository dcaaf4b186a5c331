#pragma once

#include "probe/Probe.h"
#include "sweep/DialogView.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// The dialog's view of a sweep, drawn on a terminal: progress on standard
// error, as one line rewritten in place when standard error is a terminal and
// as plain lines otherwise. The dialog's messages are not repeated: the
// command says the same in English. The sweep threads call it; the command
// polls what they asked for.
// text with every control character but the line break written as \xHH:
// sheet names and cell texts come from whoever wrote the workbook, and an
// escape sequence in one would retitle or recolour the user's terminal.
std::string terminalText(const std::string& text);

class TerminalView : public DialogView {
public:
    // quiet: nothing is drawn at all (the command reports errors itself).
    // Progress is drawn only on a terminal (updatingLine), unless
    // plainProgress asks for it as plain lines elsewhere: a journal or a log
    // file would get two lines per cell.
    TerminalView(bool updatingLine, bool quiet = false, bool plainProgress = false);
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

    // Clears the progress line so that the command's own lines start clean.
    void finishLine();

    // What standard output carries while the sweep runs.
    enum class Output {
        ProbeLines,    // the probe's own lines ("Pinging ...", "Reply from ...")
        AddressLines,  // one line per address, from printAddressLine
        Nothing,
    };
    // Chooses what standard output carries for the sweep (nothing when
    // quiet) and returns the sink for the probe's lines: they go nowhere
    // unless asked for. While standard output and standard error share a
    // terminal, lines would land in the middle of the progress line; they
    // are printed above it instead. Otherwise the sink is empty: the probe
    // writes them to standard output itself.
    ProbeLogSink selectOutput(Output output);
    // One line on standard output (AddressLines only).
    void printAddressLine(const std::string& line);

private:
    void writeErr(const std::string& text);
    void clearLineLocked();
    void writeAboveLocked(const std::string& line);

    const bool m_updatingLine;
    const bool m_quiet;
    const bool m_plainProgress;
    mutable std::mutex m_mutex;
    std::string m_status;  // progress text on the updating line
    bool m_lineDrawn = false;
    std::atomic<bool> m_closed{false};

    Output m_output = Output::ProbeLines;
};
