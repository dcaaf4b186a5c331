#pragma once

#include <cstdint>

// The local clock, as the core needs it: the day a dated copy is named after
// and the times a report carries. The platform knows the user's time zone
// and its daylight-saving rules; the core only reads the result.
namespace platform {

struct LocalTime {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    // How far the local clock was ahead of UTC at that moment (480 in
    // Beijing, -240 in New York in summer), for an RFC 3339 offset.
    int utcOffsetMinutes = 0;
};

// The local time at a moment given as seconds since 1970-01-01 UTC.
LocalTime localTimeAt(int64_t secondsSinceEpoch);

// The local time now.
LocalTime localTimeNow();

}  // namespace platform
