/*
 * Helpers that let CLI tests inspect what a command left behind: workbook cells read through the
 * fixtures tool, local dates in report form, CSV and line splitting, and process ids a command
 * writes to a file. The waiting helpers poll every 20 ms against a steady-clock deadline, so a
 * slow daemon delays a test rather than failing it.
 */
#include "tests/cli/CliTestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

bool readWorkbook(const std::string& path, CellMap* cells, std::string* why)
{
    const ProcessResult r = runFixturesTool({"fills", path});
    *why = r.describe();
    for (const std::string& line : splitLines(r.out)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) {
            f.push_back(field);
        }
        // Pads short lines with empty fields, so a line holding only sheet and cell stores an
        // empty fill and value instead of indexing past the vector.
        f.resize(4);
        (*cells)[{f[0], f[1]}] = {f[2], f[3]};
    }
    return r.exitCode == 0;
}

std::string dateStamp(int daysBack)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    if (daysBack != 0) {
        // At noon no change of daylight saving time moves the day.
        local.tm_mday -= daysBack;
        local.tm_hour = 12;
        // A day out of range is normalised by mktime, with -1 letting it choose daylight saving:
        // tm_mday 3 with daysBack 5 gives -2, the 29th of a preceding 31-day month.
        local.tm_isdst = -1;
        std::mktime(&local);
    }
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

std::string isoDay(const std::string& stamp)
{
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2);
}

std::vector<std::string> splitCsvLine(const std::string& line)
{
    // Starting with one empty field makes an empty line one empty field, and a trailing comma adds
    // an empty last field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes a doubled quote is one literal quote, so "a""b" yields a"b.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

pid_t idInFile(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::string text = readFile(path);
        // Waits for a newline because a number still being written could parse short; after the
        // deadline whatever is present is used.
        if (text.find('\n') != std::string::npos || std::chrono::steady_clock::now() >= deadline) {
            const std::vector<std::string> lines = splitLines(text);
            return lines.empty() || lines[0].empty() ? 0 : static_cast<pid_t>(std::stol(lines[0]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool processGroupGone(pid_t group)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 to a negative id only probes the group; ESRCH means no member remains, while
        // other errors keep waiting.
        if (::kill(-group, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
