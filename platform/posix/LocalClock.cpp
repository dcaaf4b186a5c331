#include "platform/LocalClock.h"

#include <ctime>

namespace platform {

LocalTime localTimeAt(int64_t secondsSinceEpoch)
{
    const std::time_t at = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    // localtime_r, not localtime: the probe threads must not share its
    // static result; tm_gmtoff carries the zone's offset at that moment,
    // daylight saving included.
    localtime_r(&at, &local);
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>(local.tm_gmtoff / 60)};
}

LocalTime localTimeNow()
{
    return localTimeAt(static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace platform
