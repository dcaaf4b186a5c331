#include "sweep/SweepController.h"

#include "sweep/SweepThreads.h"

#include <system_error>
#include <utility>

SweepController::SweepController(SweepState* state, DialogView* view) : m_state(state), m_view(view) {}

SweepController::~SweepController()
{
    stop();
    joinThreads();
}

bool SweepController::running() const
{
    return m_state->m_bCoordinatorRunning.load();
}

bool SweepController::start(const std::string& workbook)
{
    bool idle = false;
    if (!m_state->m_bCoordinatorRunning.compare_exchange_strong(idle, true)) {
        return false;
    }
    // An earlier sweep on this state has ended; its worker may still be on
    // its way out.
    joinThreads();
    m_workbook = workbook;
    m_state->m_strExcelPath = workbook;
    m_state->m_outputPath.clear();
    m_state->m_sweepDate = m_date;
    m_state->m_historyDepth = m_historyDepth;
    m_state->m_bStop = false;
    m_state->m_bStartRequested = false;
    m_state->m_bSheetsOffered = false;
    m_state->m_bSweepEnded = false;
    m_state->m_outcome = SweepState::Outcome::Running;
    try {
        m_worker = std::thread(ProbeWorkerThread, m_state, m_view, m_settings);
        m_coordinator = std::thread([state = m_state, view = m_view] {
            SweepCoordinatorThread(state, view);
            state->m_bSweepEnded = true;
        });
    } catch (const std::system_error&) {
        m_state->m_bStop = true;
        joinThreads();
        m_state->m_outcome = SweepState::Outcome::None;
        m_state->m_bCoordinatorRunning = false;
        return false;
    }
    return true;
}

bool SweepController::begin(const std::vector<int32_t>& sheets)
{
    if (!sheetsOffered() || m_state->m_bStartRequested) {
        return false;
    }
    m_state->m_selectedSheets = sheets;
    m_state->m_nSelectedCount = static_cast<int32_t>(sheets.size());
    // Published after the list: the coordinator reads the list only once it
    // sees the flag.
    m_state->m_bStartRequested.store(true, std::memory_order_release);
    return true;
}

void SweepController::stop()
{
    m_state->m_bStop = true;
}

void SweepController::joinThreads()
{
    if (m_coordinator.joinable()) {
        m_coordinator.join();
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

SweepResult SweepController::wait()
{
    joinThreads();
    return sweepResultOf(*m_state, m_workbook);
}
