/*
 * Decides whether a sweep's summary calls for the --on-change command, turns that summary into
 * NAME=value environment strings, and runs the command through platform::runHook with the fixed
 * grace. It then maps the hook's outcome onto a ChangeCommandOutcome, copying the stopped and
 * timed-out flags.
 */
#include "cli/ChangeHook.h"

#include "cli/Utf8Text.h"
#include "platform/Processes.h"

bool verdictsChanged(const ChangeSummary& summary)
{
    // Only these three counts decide; reachable, unreachable, downAWeekOrMore and notCompared
    // never make a change on their own, so a sweep that differs only in those reports none.
    return summary.newlyUnreachable + summary.backAgain + summary.newAddresses > 0;
}

std::vector<std::string> changeEnvironment(const ChangeSummary& summary)
{
    // Paths go through validUtf8 and counts through std::to_string; passedOverSheets is added as
    // it stands, without validUtf8.
    return {
        "VELMORA_WORKBOOK=" + validUtf8(summary.workbook),
        "VELMORA_OUTPUT=" + validUtf8(summary.output),
        "VELMORA_PREVIOUS_COPY=" + validUtf8(summary.previousCopy),
        "VELMORA_REACHABLE=" + std::to_string(summary.reachable),
        "VELMORA_UNREACHABLE=" + std::to_string(summary.unreachable),
        "VELMORA_NEWLY_UNREACHABLE=" + std::to_string(summary.newlyUnreachable),
        "VELMORA_BACK_AGAIN=" + std::to_string(summary.backAgain),
        "VELMORA_NEW_ADDRESSES=" + std::to_string(summary.newAddresses),
        "VELMORA_DOWN_7_DAYS=" + std::to_string(summary.downAWeekOrMore),
        "VELMORA_NOT_COMPARED=" + std::to_string(summary.notCompared),
        "VELMORA_PASSED_OVER=" + summary.passedOverSheets,
    };
}

ChangeCommandOutcome runChangeCommand(const std::string& command, const std::string& input,
                                      const std::vector<std::string>& variables, std::chrono::milliseconds limit)
{
    platform::HookRequest request;
    request.command = command;
    request.input = input;
    request.variables = variables;
    request.limit = limit;
    request.grace = kChangeCommandGrace;
    // The caller's limit and kChangeCommandGrace both travel in the request, so the
    // SIGTERM-then-SIGKILL timing is settled by runHook, not here.
    const platform::HookOutcome ran = platform::runHook(request);
    ChangeCommandOutcome outcome;
    // When stopped is set, runHook's own problem text is dropped in favour of the fixed stop
    // wording below; otherwise it is passed through unchanged.
    outcome.stopped = ran.stopped;
    outcome.timedOut = ran.timedOut;
    // The words the command's journal has always shown for a stop.
    outcome.problem = ran.stopped ? "was ended by a stop signal" : ran.problem;
    return outcome;
}
