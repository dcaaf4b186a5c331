/*
 * Joins the failure message and reason into one line, with ": " between them only when both are
 * present.
 */
#include "sweep/SweepResult.h"

std::string SweepResult::reason() const
{
    // With either one empty, the other is returned alone; with both empty, the result is empty.
    if (failureReason.empty() || failureMessage.empty()) {
        return failureMessage + failureReason;
    }
    return failureMessage + ": " + failureReason;
}
