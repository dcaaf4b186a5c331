#include "sweep/SweepController.h"

#include "sweep/SweepThreads.h"

#include <system_error>
#include <utility>

SweepController::SweepController(SweepState* state, DialogView* view, SweepObserver* observer)
    : m_state(state), m_view(view), m_observer(observer ? observer : silentObserver())
{}

SweepController::~SweepController()
{
    stop();
    joinThreads();
}

bool SweepController::running() const
{
    return m_state->m_bCoordinatorRunning.load();
}

// The state is this owner's until the sweep ends: false while one runs.
bool SweepController::claim()
{
    bool idle = false;
    if (!m_state->m_bCoordinatorRunning.compare_exchange_strong(idle, true)) {
        return false;
    }
    // An earlier sweep on this state has ended; its worker may still be on
    // its way out.
    joinThreads();
    m_state->m_bStop = false;
    m_result = {};
    m_outcome = SweepOutcome::None;
    return true;
}

ExcelResult SweepController::open(const std::string& workbook)
{
    if (!claim()) {
        return {xlsx::ErrorCode::InvalidArgument, 0, "a sweep runs on this state already"};
    }
    m_state->resetForSweep(0);
    m_opened.clear();
    NorvennExcelFile& excel = m_state->m_excel;
    excel.setCancelFlag(&m_state->m_bStop);
    ExcelResult opened = excel.StartServer();
    if (opened) {
        opened = excel.OpenWorkbook(workbook);
    }
    if (!opened) {
        excel.StopServer();
    } else {
        m_state->m_bExcelStarted = true;
        m_state->m_bWorkbookOpen = true;
        m_state->m_nSheetCount = excel.SheetCount();
        m_state->m_sheetNames.clear();
        for (int32_t n = 1; n <= m_state->m_nSheetCount; ++n) {
            m_state->m_sheetNames.push_back(excel.SheetName(n));
        }
        m_opened = workbook;
    }
    m_state->m_bCoordinatorRunning = false;
    return opened;
}

bool SweepController::run(const std::vector<int32_t>& sheets)
{
    if (m_opened.empty() || !m_state->m_bWorkbookOpen) {
        return false;
    }
    bool idle = false;
    if (!m_state->m_bCoordinatorRunning.compare_exchange_strong(idle, true)) {
        return false;
    }
    const std::string workbook = std::exchange(m_opened, std::string());
    m_state->m_strExcelPath = workbook;
    return launch({workbook, sheets, m_settings}, SweepStart::SheetsGiven);
}

bool SweepController::start(const std::string& workbook)
{
    if (!claim()) {
        return false;
    }
    m_opened.clear();
    m_state->resetForSweep(0);
    m_state->m_strExcelPath = workbook;
    return launch({workbook, {}, m_settings}, SweepStart::OfferSheets);
}

// With the state claimed: starts both threads.
bool SweepController::launch(SweepRequest request, SweepStart start)
{
    m_outcome = SweepOutcome::Running;
    try {
        m_worker = std::thread(ProbeWorkerThread, m_state, m_view, request.settings.probe, m_observer);
        m_coordinator = std::thread([this, request = std::move(request), start] {
            m_result = SweepCoordinatorThread(m_state, m_view, m_observer, request, start, &m_outcome);
            m_state->m_bSweepEnded = true;
            // Last: the owner joins this thread before it reads the result,
            // and a new sweep may start on the state once this reads false.
            m_state->m_bCoordinatorRunning = false;
        });
    } catch (const std::system_error&) {
        m_state->m_bStop = true;
        joinThreads();
        m_outcome = SweepOutcome::None;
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
    return m_result;
}
