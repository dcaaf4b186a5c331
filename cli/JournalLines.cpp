#include "cli/JournalLines.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool journalPrefixes = false;

bool isStream(int fd, const std::string& deviceAndInode)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    return deviceAndInode == std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                                 std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}  // namespace

bool writesToJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) {
        return false;
    }
    return isStream(STDOUT_FILENO, stream) || isStream(STDERR_FILENO, stream);
}

void setJournalPrefixes(bool on)
{
    journalPrefixes = on;
}

std::string journalText(LinePriority priority, const std::string& text)
{
    if (!journalPrefixes || text.empty()) {
        return text;
    }
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string out = prefix;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n' && i + 1 < text.size()) {
            out += prefix;
        }
    }
    return out;
}

std::string errorLead()
{
    return journalText(LinePriority::Error, "velmora-sweep");
}

void printLine(LinePriority priority, const std::string& line)
{
    std::fputs(journalText(priority, line + "\n").c_str(), stdout);
}
