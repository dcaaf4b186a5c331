#include "platform/LocalClock.h"

#include <windows.h>

namespace platform {

namespace {

// FILETIME counts 100 ns from 1601; the floor counts seconds from 1970.
constexpr int64_t kEpochGap100ns = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

// Seconds since 1970 of a calendar time read as UTC (H. Hinnant's
// days_from_civil), for the offset between the two clocks.
int64_t secondsOf(const SYSTEMTIME& time)
{
    const int64_t year = time.wYear - (time.wMonth <= 2 ? 1 : 0);
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (time.wMonth + (time.wMonth > 2 ? -3 : 9)) + 2) / 5 + time.wDay - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return (era * 146097 + dayOfEra - 719468) * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
}

}  // namespace

LocalTime localTimeAt(int64_t secondsSinceEpoch)
{
    const uint64_t ticks = static_cast<uint64_t>(secondsSinceEpoch * kTicksPerSecond + kEpochGap100ns);
    FILETIME at{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // The zone's rule for that year, daylight saving included, as Windows
    // shows the clock; the C runtime's localtime would read TZ instead.
    if (!FileTimeToSystemTime(&at, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        local = utc;
    }
    return LocalTime{local.wYear,
                     local.wMonth,
                     local.wDay,
                     local.wHour,
                     local.wMinute,
                     local.wSecond,
                     static_cast<int>((secondsOf(local) - secondsSinceEpoch) / 60)};
}

LocalTime localTimeNow()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return localTimeAt((ticks - kEpochGap100ns) / kTicksPerSecond);
}

}  // namespace platform
