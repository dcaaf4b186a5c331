#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Starting the administrator's --on-change command, and the program's own
// arguments as the user typed them.
namespace platform {

// The program's arguments in UTF-8, argv[0] first: on POSIX argv as it is;
// on Windows the command line as UTF-16 (main's argv holds only what the
// ANSI code page can say, so a workbook named in Chinese would be lost).
std::vector<std::string> programArguments(int argc, char** argv);

struct HookRequest {
    // The command line, read by the system's shell (/bin/sh -c on POSIX,
    // cmd.exe /c on Windows) as the administrator wrote it.
    std::string command;
    // Words added after the command as its own last arguments, quoted so
    // that the shell reads none of their characters: a name holding
    // spaces, quotes, & | ; $ % ^ or Chinese text reaches the command as it
    // is and can never run something of its own.
    std::vector<std::string> arguments;
    // The command's standard input: a file holding this text, not a pipe,
    // so a command that leaves something running cannot hold the sweep by
    // keeping its input unread.
    std::string input;
    // NAME=value entries added to this program's environment (one of the
    // same name is replaced).
    std::vector<std::string> variables;
    // How long the command may run before it and everything it started are
    // ended: a hook that hangs must not keep a daily sweep running into the
    // next day's.
    std::chrono::milliseconds limit = std::chrono::minutes(10);
    // How long it has to end by itself once asked to, before it is killed.
    std::chrono::milliseconds grace = std::chrono::seconds(2);
    // Receives what the command writes on its standard output and standard
    // error while it runs; unset, that goes to this program's standard
    // error, keeping standard output for the program's own lines.
    std::function<void(const std::string&)> output;
};

struct HookOutcome {
    bool started = false;
    int exitCode = -1;      // when it exited by itself
    bool stopped = false;   // a stop request came while it ran, and it was ended
    bool timedOut = false;  // it ran past the limit and was ended
    // Empty when it exited with status 0, else what happened ("exited with
    // status 2", "was killed by signal 9 (Killed)", "could not be started:
    // ...", "ran longer than 10 minutes and was ended").
    std::string problem;
};

// Runs the command in a group of its own (a process group on POSIX, a job
// object on Windows) that inherits no other handle of this program, and
// waits for it, for a stop request (platform/StopRequests.h) or for the
// limit; a stop or the limit ends the whole group.
HookOutcome runHook(const HookRequest& request);

}  // namespace platform
