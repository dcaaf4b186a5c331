#pragma once

#include <string>

// The dated copy's name: the day's date in the chosen file's name.

struct LocalDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
};

LocalDate todayLocal();

// hosts.xlsx -> hosts-YYYYMMDD.xlsx, in the same folder.
std::string MakeDatedPath(const std::string& path, const LocalDate& date);

// The newest dated copy of path (as MakeDatedPath names them) dated before
// date, beside it; empty when there is none.
std::string findEarlierDatedCopy(const std::string& path, const LocalDate& date);
