#pragma once

#include "sweep/AddressProber.h"
#include "sweep/DialogView.h"
#include "sweep/SweepObserver.h"
#include "sweep/SweepRequest.h"
#include "sweep/SweepResult.h"
#include "sweep/SweepState.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The one owner of a sweep: starts the probe worker and the coordinator on a
// SweepState, hands them the sheets to sweep, stops them and joins them. The
// dialog, the command line, the tests and the benchmarks all drive a sweep
// through it. One sweep at a time per state; used from one thread.
//
// A caller that knows its sheets opens the workbook (open) and runs them
// (run); the dialog's way is a stage on top of that: start opens the
// workbook on the coordinator's thread and offers its sheets, and begin
// hands over the user's ticks.
class SweepController {
public:
    // The observer is told each probe, comparison and history and the
    // outcome (none: nobody is).
    SweepController(SweepState* state, DialogView* view, SweepObserver* observer = nullptr);
    ~SweepController();  // stops and joins a sweep still running
    SweepController(const SweepController&) = delete;
    SweepController& operator=(const SweepController&) = delete;

    void setProbeSettings(ProbeSettings settings) { m_settings.probe = std::move(settings); }
    // The date the next sweeps name their copy for and compare before;
    // today's, read when the workbook is opened, unless set.
    void setSweepDate(LocalDate date) { m_settings.date = date; }
    // How many earlier dated copies the next sweeps read for each cell's
    // history, newest first; 0 reads none.
    void setHistoryDepth(int32_t copies) { m_settings.historyDepth = copies; }

    // Opens workbook on the caller's thread, for a sweep of sheets the
    // caller chooses from the state's m_sheetNames; a failure is the
    // engine's, with the reason. Refused while a sweep runs.
    ExcelResult open(const std::string& workbook);
    // Sweeps the given sheets (1-based, in the order given) of the workbook
    // open() opened: false when none is open or a sweep runs.
    bool run(const std::vector<int32_t>& sheets);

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
    // How the sweep stands now.
    SweepOutcome outcome() const { return m_outcome.load(); }
    // Joins both threads and says how the sweep ended.
    SweepResult wait();

private:
    bool launch(SweepRequest request, SweepStart start);
    bool claim();
    void joinThreads();

    SweepState* m_state;
    DialogView* m_view;
    SweepObserver* m_observer;
    SweepSettings m_settings;
    std::string m_opened;  // the workbook open() opened, for run
    std::atomic<SweepOutcome> m_outcome{SweepOutcome::None};
    SweepResult m_result;  // the coordinator's, once it has ended
    std::thread m_worker;
    std::thread m_coordinator;
};
