#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Child processes for the tests: a program (or a function of the test run in
// a fork of it) with its standard input fed, both outputs collected and a
// time limit, so a hung child fails its test instead of the whole run.

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not exit by itself
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
    std::string failure;  // why it could not be started, when it could not

    bool succeeded() const { return exitCode == 0; }
    // Exit status, signal or time-out, then both outputs: what a failing
    // test prints.
    std::string describe() const;
};

// Sees the standard error collected so far after each read; a non-zero
// return is a signal to send to the process (once).
using StderrWatch = std::function<int(const std::string& err)>;

struct ProcessOptions {
    std::string input;  // written to standard input, which is then closed
    std::chrono::milliseconds timeout = std::chrono::minutes(10);
    StderrWatch watch;
};

// One started child. finish() feeds it, reads both pipes as they fill (so
// neither side waits on the other) and reaps it; killed at the time limit.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // argv[0] is looked up on PATH; the child runs in the calling thread's
    // network namespace.
    static ChildProcess startProgram(const std::vector<std::string>& argv);
    // body runs in a fork of the test; what it returns (0-255) is the exit
    // status. Only what is safe after fork belongs in it (no new threads,
    // and a test's other threads' locks may be held).
    static ChildProcess startFunction(const std::function<int()>& body);

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    ProcessResult finish(const ProcessOptions& options = {});

private:
    void closeAll();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_failure;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// The same with only a watch on standard error.
ProcessResult runProcess(const std::vector<std::string>& argv, const StderrWatch& watch);
ProcessResult runFunction(const std::function<int()>& body, const ProcessOptions& options = {});

// The id of a process that has already ended, for tests of what happens to
// the things a dead process left behind.
pid_t deadProcessId();
