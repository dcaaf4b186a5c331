#pragma once

#include "DialogView.h"
#include "SweepState.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// How the worker probes one address; PingHost unless a test or a benchmark
// stands in for it. cancel is the sweep's m_bStop.
using PingFunction = std::function<int(const char* text, const std::atomic<bool>* cancel)>;

// The probe worker: runs until m_bStop is raised; the owner joins it.
void ProbeWorkerThread(SweepState* dialog, DialogView* view, PingFunction ping = {});

// One whole sweep of dialog->m_strExcelPath; the owner joins it.
void SweepCoordinatorThread(SweepState* dialog, DialogView* view);

// Starts a coordinator in *thread unless one is still running on this state
// (a second file choice must not start a second sweep on the same state).
// Joins a coordinator that has already ended first. False when refused.
bool StartCoordinator(SweepState* dialog, DialogView* view, std::thread* thread);

struct LocalDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
};
LocalDate TodayLocal();

// hosts.xlsx -> hosts-YYYYMMDD.xlsx, in the same folder.
std::string MakeDatedPath(const std::string& path, const LocalDate& date);
