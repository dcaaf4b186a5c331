/*
 * Formats printf-style lines into strings and hands them to the caller's sink, or writes them to
 * standard output flushed at once.
 */
#include "probe/ProbeLog.h"

#include <cstdarg>
#include <cstdio>

std::string logLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // The first vsnprintf only measures and uses up its va_list, so it gets a copy and args stays
    // fresh for the real write.
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (size > 0) {
        // One extra byte lets vsnprintf write its terminating NUL; the resize after it drops that
        // byte again.
        line.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<size_t>(size));
    }
    va_end(args);
    return line;
}

void writeProbeLog(const ProbeLogSink& log, const std::string& lines)
{
    if (lines.empty()) {
        return;
    }
    if (log) {
        log(lines);
        return;
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}
