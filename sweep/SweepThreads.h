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

LocalDate TodayLocal();

// hosts.xlsx -> hosts-YYYYMMDD.xlsx, in the same folder.
std::string MakeDatedPath(const std::string& path, const LocalDate& date);

// The newest dated copy of path (as MakeDatedPath names them) dated before
// date, beside it; empty when there is none.
std::string FindEarlierDatedCopy(const std::string& path, const LocalDate& date);
