#pragma once

#include "AddressProber.h"
#include "DialogView.h"
#include "SweepState.h"

#include <string>

// The probe worker: runs until m_bStop or m_bSweepEnded is raised; the owner
// joins it. SweepController starts and joins both threads.
void ProbeWorkerThread(SweepState* dialog, DialogView* view, ProbeSettings settings = {});

// One whole sweep of dialog->m_strExcelPath; the owner joins it.
void SweepCoordinatorThread(SweepState* dialog, DialogView* view);

struct LocalDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
};
LocalDate TodayLocal();

// hosts.xlsx -> hosts-YYYYMMDD.xlsx, in the same folder.
std::string MakeDatedPath(const std::string& path, const LocalDate& date);
