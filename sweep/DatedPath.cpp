#include "sweep/DatedPath.h"

#include "platform/LocalClock.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

LocalDate todayLocal()
{
    const platform::LocalTime now = platform::localTimeNow();
    return LocalDate{now.year, now.month, now.day};
}

int64_t daysBetween(const LocalDate& from, const LocalDate& to)
{
    // Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
    // days_from_civil): no time zone or daylight saving change can shift it.
    const auto days = [](const LocalDate& date) {
        const int64_t year = date.year - (date.month <= 2 ? 1 : 0);
        const int64_t era = (year >= 0 ? year : year - 399) / 400;
        const int64_t yearOfEra = year - era * 400;
        const int64_t dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
        const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        return era * 146097 + dayOfEra - 719468;
    };
    return days(to) - days(from);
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

namespace {

// Spreadsheet dates begin in 1900: no sweep ever made a copy dated earlier.
constexpr int kFirstDatedYear = 1900;

int daysInMonth(int year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// A name such as hosts-00000101.xlsx or hosts-20250229.xlsx was never a
// sweep's, and taken as one its date would make the counts of days down
// meaningless.
bool parseDateStamp(const std::string& stamp, LocalDate* date)
{
    if (stamp.size() != 8 || stamp.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *date = LocalDate{std::stoi(stamp.substr(0, 4)), std::stoi(stamp.substr(4, 2)), std::stoi(stamp.substr(6, 2))};
    return date->year >= kFirstDatedYear && date->month >= 1 && date->month <= 12 && date->day >= 1 &&
           date->day <= daysInMonth(date->year, date->month);
}

std::vector<DatedCopy> listEarlierDatedCopies(const std::string& path, const LocalDate& date, std::size_t limit)
{
    namespace fs = std::filesystem;
    // The dated name of the zero date marks where the date text goes.
    const std::string zero = "00000000";
    const fs::path pattern = fs::u8path(MakeDatedPath(path, LocalDate{}));
    const std::string patternName = pattern.filename().u8string();
    const std::size_t at = patternName.rfind("-" + zero);
    if (at == std::string::npos || limit == 0) {
        return {};
    }
    const std::string head = patternName.substr(0, at + 1);
    const std::string tail = patternName.substr(at + 1 + zero.size());
    const std::string before = MakeDatedPath("", date).substr(1, zero.size());
    const fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
    // By stamp: YYYYMMDD sorts as the dates do.
    std::vector<std::pair<std::string, DatedCopy>> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        if (name.size() != head.size() + zero.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
            continue;
        }
        const std::string stamp = name.substr(head.size(), zero.size());
        LocalDate stamped;
        std::error_code typeError;
        if (!parseDateStamp(stamp, &stamped) || stamp >= before || !it->is_regular_file(typeError)) {
            continue;
        }
        found.push_back({stamp, {pattern.has_parent_path() ? (folder / fs::u8path(name)).u8string() : name, stamped}});
    }
    const std::size_t kept = std::min(limit, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<DatedCopy> copies;
    copies.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        copies.push_back(std::move(found[i].second));
    }
    return copies;
}

std::string findEarlierDatedCopy(const std::string& path, const LocalDate& date)
{
    const std::vector<DatedCopy> newest = listEarlierDatedCopies(path, date, 1);
    return newest.empty() ? std::string() : newest.front().path;
}
