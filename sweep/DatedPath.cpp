#include "SweepThreads.h"

#include <cstdio>
#include <ctime>

LocalDate TodayLocal()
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
