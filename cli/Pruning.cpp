#include "cli/Pruning.h"

#include "cli/CliOptions.h"

#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr char kZeroStamp[] = "00000000";

// The name a dated file of the workbook has, split where its date goes.
struct DatedPattern {
    std::string head;
    std::string tail;
};

// The copy's own name and its reports', from the name of the zero date.
std::vector<DatedPattern> datedPatterns(const std::string& workbook)
{
    const std::string copy = MakeDatedPath(workbook, LocalDate{});
    std::vector<DatedPattern> patterns;
    for (const std::string& path : {copy, reportBesidePath(copy, false), reportBesidePath(copy, true)}) {
        const std::string name = std::filesystem::u8path(path).filename().u8string();
        const size_t at = name.rfind(kZeroStamp);
        if (at != std::string::npos) {
            patterns.push_back({name.substr(0, at), name.substr(at + sizeof kZeroStamp - 1)});
        }
    }
    return patterns;
}

// The date a name of the patterns carries; false for any other name.
bool datedName(const std::vector<DatedPattern>& patterns, const std::string& name, LocalDate* date)
{
    const size_t stampSize = sizeof kZeroStamp - 1;
    for (const DatedPattern& p : patterns) {
        if (name.size() == p.head.size() + stampSize + p.tail.size() && name.compare(0, p.head.size(), p.head) == 0 &&
            name.compare(name.size() - p.tail.size(), p.tail.size(), p.tail) == 0 &&
            parseDateStamp(name.substr(p.head.size(), stampSize), date)) {
            return true;
        }
    }
    return false;
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "." ? name : (std::filesystem::u8path(folder) / std::filesystem::u8path(name)).u8string();
}

}  // namespace

PruneOutcome pruneDatedFiles(const std::string& workbook, const LocalDate& today, int keepDays)
{
    PruneOutcome outcome;
    const std::filesystem::path book = std::filesystem::u8path(workbook);
    const std::string folder = book.has_parent_path() ? book.parent_path().u8string() : ".";
    // Every step goes through the folder held open, so that a link put where
    // the folder was while we work cannot lead the removals elsewhere. Not
    // followed either: a link named like a copy is no copy this sweep wrote.
    const platform::HeldFolder held(folder);
    if (!held.valid()) {
        outcome.problems.push_back(held.problem());
        return outcome;
    }
    const std::vector<DatedPattern> patterns = datedPatterns(workbook);
    std::vector<std::pair<std::string, std::string>> old;  // stamp order, name
    for (const std::string& name : held.ownRegularFiles()) {
        LocalDate date;
        if (!datedName(patterns, name, &date) || daysBetween(date, today) <= keepDays) {
            continue;
        }
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", date.year, date.month, date.day);
        old.emplace_back(stamp, name);
    }
    std::sort(old.begin(), old.end());
    for (const auto& [stamp, name] : old) {
        const int refused = held.remove(name);
        if (refused == 0) {
            outcome.removed.push_back(joined(folder, name));
        } else if (refused != ENOENT) {
            outcome.problems.push_back("cannot remove " + joined(folder, name) + ": " + std::strerror(refused));
        }
    }
    return outcome;
}
