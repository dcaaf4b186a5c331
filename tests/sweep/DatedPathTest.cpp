#include "sweep/DatedPath.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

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

// Only a real day of the calendar from 1900 on is a dated copy: the date of
// any other name would be no sweep's, and would count days down wrongly.
TEST(ListEarlierDatedCopies, OnlyRealCalendarDatesFrom1900AreDatedCopies)
{
    struct Case {
        const char* name;
        bool dated;
    };
    const Case kCases[] = {
        // Not days of the calendar.
        {"hosts-00000101.xlsx", false},
        {"hosts-18991231.xlsx", false},
        {"hosts-20261332.xlsx", false},
        {"hosts-20260001.xlsx", false},
        {"hosts-20260100.xlsx", false},
        {"hosts-20260431.xlsx", false},
        {"hosts-20250229.xlsx", false},
        {"hosts-21000229.xlsx", false},
        // Days of the calendar, leap days among them.
        {"hosts-19000101.xlsx", true},
        {"hosts-20240229.xlsx", true},
        {"hosts-20000229.xlsx", true},
        {"hosts-20260131.xlsx", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        writeFile(dir / c.name, "copy");
        const std::vector<DatedCopy> copies = listEarlierDatedCopies(dir / "hosts.xlsx", LocalDate{2200, 1, 1}, 10);
        EXPECT_EQ(copies.size(), c.dated ? 1u : 0u);
        EXPECT_EQ(findEarlierDatedCopy(dir / "hosts.xlsx", LocalDate{2200, 1, 1}),
                  c.dated ? (dir / c.name).string() : std::string());
    }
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
