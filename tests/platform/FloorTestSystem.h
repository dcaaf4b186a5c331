#pragma once

#include <chrono>
#include <string>
#include <vector>

// What the floor's tests need of the system beyond the floor itself, one
// file per platform (PosixFloorTestSystem.cpp here, the Windows one in
// tests/windows): the helper program, process ids, and raising the stop
// requests a user raises.

// bytes in lowercase hex: what crosses the helper's output, so that no
// byte of a name is lost to a console's or a pipe's idea of text.
inline std::string hexOf(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// The helper program (velmora_floor_helper) as the system's shell starts
// it: a quoted path, ready for arguments.
std::string helperCommand();

int currentProcessId();

// True once the process pid has ended (a zombie counts as ended), checked
// until timeout.
bool processEndsWithin(int pid, std::chrono::milliseconds timeout);

struct StopKind {
    const char* name;
    int code;  // a signal on POSIX, a console control event on Windows
};
// The stop requests a user can raise on this platform.
std::vector<StopKind> stopKinds();
// Raises one at this process, as the terminal or console would; false when
// it could not be raised (why says so).
bool raiseStopRequest(const StopKind& kind, std::string* why);

// Faults of the shell that runs hooks on some system, by what they break:
// Wine's cmd.exe expands %NAME% even where carets escape its percent signs
// (and overruns its buffer on a value that holds another), which Windows'
// own cmd.exe leaves as text.
constexpr char kCmdReadsPercents[] = "expands %NAME% through the carets that escape it";
bool shellHasFault(const char* fault);

// The environment variable name as UTF-8; empty when unset.
std::string environmentValue(const char* name);

// All of standard input, as bytes.
std::string readStandardInput();

// Makes a folder path (UTF-8) and the folders above it.
void makeFolders(const std::string& path);
// Writes text as a whole file at path (UTF-8), replacing one there.
void writeWholeFile(const std::string& path, const std::string& text);
