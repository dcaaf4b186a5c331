#pragma once

#include <string>

// The terminal (a console on Windows) the program writes to. Every text the
// core writes is UTF-8; the platform makes it arrive as characters, not as
// bytes read in another code page.
namespace platform {

enum class Stream { Output, Error };

struct TerminalSize {
    int columns = 0;  // 0 when not a terminal, or its size is unknown
    int rows = 0;
};

// Sets the console up for UTF-8 (on Windows SetConsoleOutputCP(CP_UTF8), so
// the C runtime's own output shows Chinese text too); nothing on POSIX,
// where the terminal reads the bytes as they are. Called once, in main.
void prepareConsole();

bool isTerminal(Stream stream);
// Whether the stream is the one systemd's JOURNAL_STREAM names
// ("DEVICE:INODE"), so that a line may carry its syslog priority; false on
// Windows, which has no journal.
bool isJournalStream(Stream stream, const std::string& deviceAndInode);
TerminalSize terminalSize(Stream stream);

// Writes all of text (UTF-8) to the stream, resuming after interruptions
// and short writes; false on the first real error. A console on Windows is
// given the text as UTF-16 (WriteConsoleW), whatever its code page; a pipe
// or a file gets the UTF-8 bytes.
bool writeText(Stream stream, const std::string& text);

}  // namespace platform
