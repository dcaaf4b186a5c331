/*
 * Builds a progress line by appending the label, the bracketed sheet name, and the done/total
 * counts.
 */
#include "sweep/ProgressText.h"

std::string progressText(const char* label, const std::string& sheetName, int64_t done, int64_t total)
{
    std::string text(label);
    text += '[';
    text += sheetName;
    // For example, label "L", sheet "S1", done 3 and total 10 give "L[S1] 3/10".
    text += "] ";
    text += std::to_string(done);
    text += '/';
    text += std::to_string(total);
    return text;
}
