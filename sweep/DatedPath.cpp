#include "sweep/DatedPath.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

LocalDate todayLocal()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string MakeDatedPath(const std::string& path, const LocalDate& date)
{
    char dateText[48];
    std::snprintf(dateText, sizeof dateText, "-%04d%02d%02d", date.year, date.month, date.day);

    // Only a dot inside the file name starts its extension: one in a folder
    // name would put the copy into another folder, and a leading dot marks a
    // hidden file, not an extension.
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return path + dateText;
    }
    return path.substr(0, dot) + dateText + path.substr(dot);
}

std::string findEarlierDatedCopy(const std::string& path, const LocalDate& date)
{
    namespace fs = std::filesystem;
    // The dated name of the zero date marks where the date text goes.
    const std::string zero = "00000000";
    const fs::path pattern(MakeDatedPath(path, LocalDate{}));
    const std::string patternName = pattern.filename().string();
    const std::size_t at = patternName.rfind("-" + zero);
    if (at == std::string::npos) {
        return {};
    }
    const std::string head = patternName.substr(0, at + 1);
    const std::string tail = patternName.substr(at + 1 + zero.size());
    const std::string limit = MakeDatedPath("", date).substr(1, zero.size());
    const fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
    std::string newest;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != head.size() + zero.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
            continue;
        }
        const std::string stamp = name.substr(head.size(), zero.size());
        std::error_code typeError;
        if (stamp.find_first_not_of("0123456789") != std::string::npos || stamp >= limit ||
            !it->is_regular_file(typeError)) {
            continue;
        }
        if (newest.empty() || stamp > newest.substr(head.size(), zero.size())) {
            newest = name;
        }
    }
    if (newest.empty()) {
        return {};
    }
    return pattern.has_parent_path() ? (folder / newest).string() : newest;
}
