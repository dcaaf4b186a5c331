/*
 * Groups progress status lines into runs. readProgress splits a line of the form label[sheet]
 * done/total. progressRuns starts a new run whenever label or sheet differs from the previous
 * progress line and checks each count against the one before. lastOfEachRun rebuilds each run's
 * final line.
 */
#include "tests/support/ProgressRuns.h"

#include <cstdlib>

namespace {

// "label[sheet] done/total"; false for any other line. The sheet name may
// hold "[" or "]": its end is the last "] ".
bool readProgress(const std::string& line, std::string* label, std::string* sheet, int64_t* done, int64_t* total)
{
    // The sheet opens at the first '[' but closes at the last "] ", and the slash must follow that
    // close; "A[x] y] 2/3" gives label "A", sheet "x] y", done 2, total 3.
    const size_t open = line.find('[');
    const size_t close = line.rfind("] ");
    const size_t slash = line.rfind('/');
    if (open == std::string::npos || close == std::string::npos || slash == std::string::npos || close < open ||
        slash < close) {
        return false;
    }
    char* end = nullptr;
    *done = std::strtoll(line.c_str() + close + 2, &end, 10);
    // done must fill exactly the text up to the slash and total the rest of the line, so trailing
    // text or a missing number rejects the line.
    if (end != line.c_str() + slash) {
        return false;
    }
    *total = std::strtoll(line.c_str() + slash + 1, &end, 10);
    if (*end != '\0') {
        return false;
    }
    *label = line.substr(0, open);
    *sheet = line.substr(open + 1, close - open - 1);
    return true;
}

}  // namespace

std::string ProgressRun::last() const
{
    return label + '[' + sheet + "] " + std::to_string(counts.empty() ? 0 : counts.back()) + '/' +
           std::to_string(total);
}

std::vector<ProgressRun> progressRuns(const std::vector<std::string>& statuses)
{
    std::vector<ProgressRun> runs;
    for (const std::string& line : statuses) {
        std::string label;
        std::string sheet;
        int64_t done = 0;
        int64_t total = 0;
        if (!readProgress(line, &label, &sheet, &done, &total)) {
            continue;
        }
        // Only consecutive lines join one run: the same label and sheet after another run has
        // started begin a new run.
        if (runs.empty() || runs.back().label != label || runs.back().sheet != sheet) {
            runs.push_back({label, sheet, {}, total, true});
        }
        ProgressRun& run = runs.back();
        // rises turns false for good when a count drops, passes its total, or the total changes
        // within the run; on a run's first line total equals run.total, so only done > total can
        // trip it.
        if ((!run.counts.empty() && done < run.counts.back()) || done > total || total != run.total) {
            run.rises = false;
        }
        run.counts.push_back(done);
        run.total = total;
    }
    return runs;
}

std::vector<std::string> lastOfEachRun(const std::vector<std::string>& statuses)
{
    std::vector<std::string> lasts;
    for (const ProgressRun& run : progressRuns(statuses)) {
        lasts.push_back(run.last());
    }
    return lasts;
}
