#include "sweep/DatedPath.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(MakeDatedPath, DateGoesBeforeTheFileNamesExtension)
{
    struct Case {
        const char* path;
        const char* dated;
    };
    const Case kCases[] = {
        {"/data/hosts.xlsx", "/data/hosts-20260305.xlsx"},
        {"hosts.xlsx", "hosts-20260305.xlsx"},
        {"/data/v1.2/hosts.xlsx", "/data/v1.2/hosts-20260305.xlsx"},
        {"/data/v1.2/hosts", "/data/v1.2/hosts-20260305"},
        {"hosts", "hosts-20260305"},
        {"/data/.hosts", "/data/.hosts-20260305"},
        {".hosts", ".hosts-20260305"},
        {"/data/.hosts.xlsx", "/data/.hosts-20260305.xlsx"},
        {"/data/hosts.backup.xlsx", "/data/hosts.backup-20260305.xlsx"},
        {"/data/主机 列表.xlsx", "/data/主机 列表-20260305.xlsx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MakeDatedPath(c.path, LocalDate{2026, 3, 5}), c.dated);
    }
}

TEST(MakeDatedPath, DateIsZeroPadded)
{
    EXPECT_EQ(MakeDatedPath("a.xlsx", LocalDate{987, 12, 31}), "a-09871231.xlsx");
}

// Sets TZ for the process and its children while it lives.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            m_saved = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_saved) {
            ::setenv("TZ", m_saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_saved;
};

// The date as date(1) gives it, YYYYMMDD; utc for UTC's.
std::string dateCommand(bool utc = false)
{
    const ProcessResult r = runProcess(utc ? std::vector<std::string>{"date", "-u", "+%Y%m%d"}
                                           : std::vector<std::string>{"date", "+%Y%m%d"});
    EXPECT_TRUE(r.succeeded()) << r.describe();
    return r.out.substr(0, r.out.find('\n'));
}

// The dated copy is named for the user's day, not UTC's: the date agrees
// with date(1) under each zone, two of which are 26 hours apart, so at any
// moment one of them is on another day than UTC.
TEST(TodayLocal, IsTheDayOfTheLocalTimeZone)
{
    const char* const kZones[] = {"<+14>-14", "<-12>+12", "UTC0", "CST-8"};
    bool anotherDayThanUtc = false;
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        const ScopedTimeZone inZone(zone);
        const std::string before = dateCommand();
        const LocalDate today = todayLocal();
        const std::string after = dateCommand();
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", today.year, today.month, today.day);
        // Midnight may pass between the two calls of date(1).
        EXPECT_TRUE(text == before || text == after) << text << " is neither " << before << " nor " << after;
        anotherDayThanUtc = anotherDayThanUtc || before != dateCommand(true);
    }
    EXPECT_TRUE(anotherDayThanUtc) << "no zone of the table was on another day than UTC";
}

}  // namespace
