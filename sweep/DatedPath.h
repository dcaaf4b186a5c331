#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The dated copy's name: the day's date in the chosen file's name.

struct LocalDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
};

LocalDate todayLocal();

// Days from `from` to `to`, by the calendar: negative when `to` is earlier.
int64_t daysBetween(const LocalDate& from, const LocalDate& to);

// "20260305" -> 2026-03-05; false for a stamp that names no day of the
// calendar from 1900 on, which no sweep ever wrote.
bool parseDateStamp(const std::string& stamp, LocalDate* date);

// hosts.xlsx -> hosts-YYYYMMDD.xlsx, in the same folder.
std::string MakeDatedPath(const std::string& path, const LocalDate& date);

// A dated copy beside the chosen file, and the date its name carries.
struct DatedCopy {
    std::string path;
    LocalDate date;
};

// The dated copies of path (as MakeDatedPath names them) dated before date,
// beside it, newest first; at most limit of them.
std::vector<DatedCopy> listEarlierDatedCopies(const std::string& path, const LocalDate& date, std::size_t limit);

// The newest dated copy of path dated before date; empty when there is none.
std::string findEarlierDatedCopy(const std::string& path, const LocalDate& date);
