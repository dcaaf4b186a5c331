#pragma once

#include <string>

// Lines for the journal. A service's standard output and error reach
// journald as a stream whose every line may start with a syslog priority in
// angle brackets (sd-daemon(3)); journald strips it and files the line under
// it, so that `journalctl -p err` finds the errors. The prefix is written only
// when the stream really is the journal's: systemd sets JOURNAL_STREAM to the
// stream's device and inode, and a child that inherited the variable but
// writes elsewhere must not litter a file or a pipe with prefixes.

enum class LinePriority {
    Error = 3,    // a step failed, or something was passed over
    Warning = 4,  // an address newly unreachable
    Info = 6,     // everything else
};

// Whether JOURNAL_STREAM names this process's standard output or error
// ("device:inode", as st_dev and st_ino in decimal).
bool writesToJournal();

// Decided once, before the first line; off until then.
void setJournalPrefixes(bool on);

// text with the priority's prefix at the start of each of its lines when the
// prefixes are on; text itself otherwise.
std::string journalText(LinePriority priority, const std::string& text);

// "velmora-sweep", prefixed as an error, for the start of a line on
// standard error.
std::string errorLead();

// One line (its break added) on standard output, through stdio.
void printLine(LinePriority priority, const std::string& line);
