#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Consecutive progress lines of one label and sheet ("正在处理[甲] 2/3"), as
// one run: a sheet's progress is polled, so a run may skip counts, and only
// its order and its end are certain.
struct ProgressRun {
    std::string label;  // "正在处理"
    std::string sheet;
    std::vector<int64_t> counts;  // as shown, in order
    int64_t total = 0;            // the last line's
    bool rises = true;            // no count below the one before, none past its total
    // "label[sheet] last/total"
    std::string last() const;
};

// The runs of the lines that have the progress shape; others are passed over.
std::vector<ProgressRun> progressRuns(const std::vector<std::string>& statuses);
// Each run's last line, in order.
std::vector<std::string> lastOfEachRun(const std::vector<std::string>& statuses);
