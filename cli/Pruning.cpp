#include "cli/Pruning.h"

#include "cli/CliOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
        const std::string name = std::filesystem::path(path).filename().string();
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

// The names in the folder open at fd, read through a descriptor of their own.
std::vector<std::string> namesIn(int folder)
{
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) {
            ::close(listing);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "." ? name : (std::filesystem::path(folder) / name).string();
}

}  // namespace

PruneOutcome pruneDatedFiles(const std::string& workbook, const LocalDate& today, int keepDays)
{
    PruneOutcome outcome;
    const std::filesystem::path book(workbook);
    const std::string folder = book.has_parent_path() ? book.parent_path().string() : ".";
    // Every step goes through this one descriptor, so that a link put where
    // the folder was while we work cannot lead the removals elsewhere.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        outcome.problems.push_back("cannot open the folder " + folder + ": " + std::strerror(errno));
        return outcome;
    }
    const std::vector<DatedPattern> patterns = datedPatterns(workbook);
    std::vector<std::pair<std::string, std::string>> old;  // stamp order, name
    for (const std::string& name : namesIn(dir)) {
        LocalDate date;
        if (!datedName(patterns, name, &date) || daysBetween(date, today) <= keepDays) {
            continue;
        }
        // Not followed: a link named like a copy is no copy this sweep
        // wrote, and what it leads to may be anything anywhere.
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", date.year, date.month, date.day);
        old.emplace_back(stamp, name);
    }
    std::sort(old.begin(), old.end());
    for (const auto& [stamp, name] : old) {
        // Between the look and the removal only someone who may rename in
        // this folder can swap the name, and may remove what stands there
        // anyway; in a sticky folder the kernel refuses another's file.
        if (::unlinkat(dir, name.c_str(), 0) == 0) {
            outcome.removed.push_back(joined(folder, name));
        } else if (errno != ENOENT) {
            outcome.problems.push_back("cannot remove " + joined(folder, name) + ": " + std::strerror(errno));
        }
    }
    ::close(dir);
    return outcome;
}
