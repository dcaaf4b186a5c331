#pragma once

#include "sweep/AddressProber.h"
#include "sweep/DialogView.h"
#include "sweep/SweepResult.h"
#include "sweep/SweepState.h"

#include <string>
#include <thread>
#include <vector>

// The one owner of a sweep: starts the probe worker and the coordinator on a
// SweepState, hands them the user's choice of sheets, stops them and joins
// them. The state, the command line, the tests and the benchmarks all drive
// a sweep through it. One sweep at a time per state; used from one thread.
class SweepController {
public:
    SweepController(SweepState* state, DialogView* view);
    ~SweepController();  // stops and joins a sweep still running
    SweepController(const SweepController&) = delete;
    SweepController& operator=(const SweepController&) = delete;

    void setProbeSettings(ProbeSettings settings) { m_settings = std::move(settings); }
    // The date the next sweeps name their copy for and compare before;
    // today's, read when the workbook is opened, unless set.
    void setSweepDate(LocalDate date) { m_date = date; }
    // How many earlier dated copies the next sweeps read for each cell's
    // history, newest first; 0 reads none.
    void setHistoryDepth(int32_t copies) { m_historyDepth = copies; }

    // Starts a sweep of workbook: the coordinator copies and opens it and
    // offers its sheets. False while an earlier sweep still runs (a second
    // file choice must not start a second sweep on the same state).
    bool start(const std::string& workbook);
    // The coordinator has listed the sheets and waits for begin.
    bool sheetsOffered() const { return m_state->m_bSheetsOffered.load(); }
    // The user's ticks (1-based sheet numbers, in list order): the sweep goes
    // on. False unless the sheets are offered and no begin came before.
    bool begin(const std::vector<int32_t>& sheets);
    // Ends the sweep as soon as its threads notice (within milliseconds);
    // nothing is saved unless the save had already happened.
    void stop();
    // A coordinator is at work (started and not ended).
    bool running() const;
    // Joins both threads and says how the sweep ended.
    SweepResult wait();
    // How the sweep stands now; a view asked to show the end message reads
    // the outcome, the counts and the paths from it.
    SweepResult result() const { return sweepResultOf(*m_state, m_workbook); }

private:
    void joinThreads();

    SweepState* m_state;
    DialogView* m_view;
    ProbeSettings m_settings;
    LocalDate m_date;
    int32_t m_historyDepth = kDefaultHistoryDepth;
    std::string m_workbook;
    std::thread m_worker;
    std::thread m_coordinator;
};
