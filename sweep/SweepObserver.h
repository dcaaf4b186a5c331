#pragma once

#include "probe/Probe.h"
#include "sweep/CellHistory.h"
#include "sweep/EarlierCopy.h"
#include "sweep/ProbeJob.h"

#include <string>

struct SweepResult;

// What a front end learns of a sweep besides the calls of DialogView: each
// probe, each address decided, each cell's comparison and history, and the
// outcome. Every call comes from a sweep thread (named at each), so an
// implementation must be safe to call from there; each does nothing unless
// overridden.
class SweepObserver {
public:
    virtual ~SweepObserver() = default;

    // The worker's thread, after each probe, with the result code and how
    // the probe went.
    virtual void probed(const ProbeJob& job, int resultCode, const ProbeDetail& detail)
    {
        (void)job;
        (void)resultCode;
        (void)detail;
    }
    // The worker's thread, once for each distinct address as it is decided,
    // with the text of the first cell that named it.
    virtual void decided(const std::string& text, int resultCode, const ProbeDetail& detail)
    {
        (void)text;
        (void)resultCode;
        (void)detail;
    }
    // The coordinator's thread after the save, once for each painted cell,
    // in the order they were painted, with how the newest earlier copy
    // showed it (not called when there is none, or it could not be read).
    virtual void compared(const ProbeJob& job, PreviousVerdict previous)
    {
        (void)job;
        (void)previous;
    }
    // The coordinator's thread after the comparison, once for each painted
    // cell, in the order they were painted.
    virtual void cellHistory(const CellHistory& cell) { (void)cell; }
    // The coordinator's thread, just before the painted copy is written, and
    // waited for: a front end that said leaving writes nothing takes that
    // back while it is still true. A stop raised meanwhile still writes
    // nothing.
    virtual void beforeSave() {}
    // The coordinator's thread, before the message that tells it: the
    // sweep's outcome once it is settled, a failure (which a view that
    // offers the sheets again may follow with another try) or the end.
    virtual void settled(const SweepResult& result) { (void)result; }
};

// The observer of a sweep nobody watches.
SweepObserver* silentObserver();
