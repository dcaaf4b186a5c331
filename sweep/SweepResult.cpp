#include "sweep/SweepResult.h"

SweepResult sweepResultOf(const SweepState& state, const std::string& workbook)
{
    SweepResult result;
    result.outcome = state.m_outcome.load();
    result.workbook = workbook;
    // Only a completed sweep has written anything; a failed save elsewhere
    // or a stop after the save leave the path of a copy that is whole, and
    // the outcome says which.
    if (result.outcome == SweepState::Outcome::Completed) {
        result.outputPath = state.m_outputPath;
    }
    result.date = state.m_sweepDate;
    if (result.outcome == SweepState::Outcome::Failed) {
        result.failedStep = state.m_failedStep;
        result.failureMessage = state.m_failureMessage;
        result.failureReason = state.m_failureReason;
        result.failureCode = state.m_failureCode;
        result.failureErrno = state.m_failureErrno;
    }
    result.saveWarning = state.m_saveWarning;
    result.previousPath = state.m_previousPath;
    result.previousError = state.m_previousError;
    result.reachable = state.m_nReachableCount.load();
    result.unreachable = state.m_nUnreachableCount.load();
    result.newlyUnreachable = state.m_newlyUnreachable.load();
    result.backAgain = state.m_backAgain.load();
    result.newAddresses = state.m_newAddresses.load();
    result.notCompared = state.m_notCompared.load();
    result.passedOverSheets = state.m_passedOverSheets;
    result.uncomputedFormulas = state.m_uncomputedFormulas;
    if (result.outcome == SweepState::Outcome::Completed) {
        result.historyCopiesRead = state.m_historyCopiesRead;
        result.historyUnreadable = state.m_historyUnreadable;
        result.downAWeekOrMore = state.m_downAWeekOrMore.load();
    }
    return result;
}

std::string SweepResult::reason() const
{
    if (failureReason.empty() || failureMessage.empty()) {
        return failureMessage + failureReason;
    }
    return failureMessage + ": " + failureReason;
}
