#pragma once

#include "sweep/AddressProber.h"
#include "sweep/DialogView.h"
#include "sweep/SweepObserver.h"
#include "sweep/SweepRequest.h"
#include "sweep/SweepResult.h"
#include "sweep/SweepState.h"

#include <atomic>

// The probe worker: runs until m_bStop or m_bSweepEnded is raised; the owner
// joins it. SweepController starts and joins both threads. No observer: none
// is told.
void ProbeWorkerThread(SweepState* state, DialogView* view, ProbeSettings settings = {},
                       SweepObserver* observer = nullptr);

// One whole sweep of request.workbook; the owner joins it. outcome follows
// the sweep as it goes, for the owner to read at any time; the result is
// the whole of it, at the end.
SweepResult SweepCoordinatorThread(SweepState* state, DialogView* view, SweepObserver* observer,
                                   const SweepRequest& request, SweepStart start, std::atomic<SweepOutcome>* outcome);
