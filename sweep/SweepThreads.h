#pragma once

#include "sweep/AddressProber.h"
#include "sweep/DialogView.h"
#include "sweep/SweepState.h"

// The probe worker: runs until m_bStop or m_bSweepEnded is raised; the owner
// joins it. SweepController starts and joins both threads.
void ProbeWorkerThread(SweepState* state, DialogView* view, ProbeSettings settings = {});

// One whole sweep of state->m_strExcelPath; the owner joins it.
void SweepCoordinatorThread(SweepState* state, DialogView* view);
