/*
 * Adds syslog priority prefixes to output lines once setJournalPrefixes has turned on the file's
 * one flag, which journalText reads for every line; writesToJournal tells the caller whether to
 * turn it on.
 */
#include "cli/JournalLines.h"

#include "platform/Terminal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool journalPrefixes = false;

}  // namespace

bool writesToJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    // Unset or empty: there is no stream to compare.
    if (!stream || !*stream) {
        return false;
    }
    return platform::isJournalStream(platform::Stream::Output, stream) ||
           platform::isJournalStream(platform::Stream::Error, stream);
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
        // No prefix after the final break: "a\nb\n" as an error becomes "<3>a\n<3>b\n".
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
