/*
 * Runs a child process over three pipes and collects what it prints. startWith makes the pipes,
 * forks, wires the child's standard streams and hands the parent's ends to a ChildProcess. finish
 * then polls those ends until both outputs reach end of file or the deadline passes, writing input
 * as the child takes it, and then reaps the child into a ProcessResult. A ChildProcess owns its
 * pid and descriptors: moving it passes them on, and destroying an unfinished one kills and reaps
 * the child.
 */
#include "tests/support/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The three pipes for one child, each as {read end, write end}; -1 marks an end that is closed or
// was never opened.
struct Pipes {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    // Each pipe is opened close-on-exec so no extra end survives into an exec'd program; && stops
    // at the first failure, leaving the later pairs at -1 for closeAll.
    bool open() { return ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0; }
    void closeAll()
    {
        // Each closed end is reset to -1, so a second call, or one after ends were handed over and
        // set to -1, never closes a number twice.
        for (int* pair : {in, out, err}) {
            for (int i = 0; i < 2; ++i) {
                if (pair[i] >= 0) {
                    ::close(pair[i]);
                    pair[i] = -1;
                }
            }
        }
    }
};

// In the child, before exec or the body: only async-signal-safe calls, as
// the test process may have other threads.
void takeStandardStreams(const Pipes& pipes)
{
    ::dup2(pipes.in[0], STDIN_FILENO);
    ::dup2(pipes.out[1], STDOUT_FILENO);
    ::dup2(pipes.err[1], STDERR_FILENO);
    // The standard streams' numbers stay open: when the test runs with one
    // closed, a pipe may have been given that number.
    for (const int* pair : {pipes.in, pipes.out, pipes.err}) {
        for (int i = 0; i < 2; ++i) {
            // Ends numbered 0-2 may be the very standard streams just filled by dup2, so only
            // higher numbers are closed.
            if (pair[i] > STDERR_FILENO) {
                ::close(pair[i]);
            }
        }
    }
}

// Retries waitpid only when a signal interrupted it; any other error, such as no such child, ends
// the loop.
void waitFor(pid_t pid, int* status)
{
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// A child that exits without reading its input must fail the write, not
// kill the test with SIGPIPE; the signal stays blocked in this thread only.
class SigpipeBlocked {
public:
    // Blocks SIGPIPE for the calling thread and remembers its old mask, so a write to a pipe whose
    // reader is gone returns EPIPE instead.
    SigpipeBlocked()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigpipeBlocked()
    {
        const timespec none{0, 0};
        // Drains any SIGPIPE left pending while blocked, with a zero timeout so it never waits;
        // otherwise restoring the old mask could deliver it at once.
        while (sigtimedwait(&m_set, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_set;
    sigset_t m_old;
};

// Milliseconds until the deadline, for poll; floored at 0 so a passed deadline polls without
// waiting instead of giving a negative, endless timeout.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// One cause is picked in priority order: start failure, time-out, signal, then exit status; a
// timed-out child also died by SIGKILL but reports only the time limit.
std::string ProcessResult::describe() const
{
    std::string text;
    if (!failure.empty()) {
        text = "could not start: " + failure;
    } else if (timedOut) {
        text = "killed at the time limit";
    } else if (signal != 0) {
        text = std::string("killed by signal ") + strsignal(signal);
    } else {
        text = "exit status " + std::to_string(exitCode);
    }
    if (!out.empty()) {
        text += "\n--- standard output:\n" + out;
    }
    if (!err.empty()) {
        text += "\n--- standard error:\n" + err;
    }
    return text;
}

// Members start at their defaults of -1, so the assignment's closeAll has nothing to close here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
{
    *this = std::move(other);
}

// Closes this object's descriptors, takes the other's pid, descriptors and failure text, and marks
// the other empty so its destructor neither kills nor closes anything; the self check keeps x =
// std::move(x) from closing its own pipes.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        closeAll();
        m_pid = other.m_pid;
        m_in = other.m_in;
        m_out = other.m_out;
        m_err = other.m_err;
        m_failure = std::move(other.m_failure);
        other.m_pid = other.m_in = other.m_out = other.m_err = -1;
    }
    return *this;
}

// A child never finished is killed outright and reaped, so no zombie outlives the object.
ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitFor(m_pid, &status);
    }
    closeAll();
}

void ChildProcess::closeAll()
{
    for (int* fd : {&m_in, &m_out, &m_err}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

namespace {

// Forks a child that takes the pipes as its standard streams and runs inChild; if inChild returns
// (an exec that failed), the child exits 127. In the parent fds gets {stdin write end, stdout read
// end, stderr read end} and every other end is closed, so end of file can arrive once the child
// exits. On pipe failure *pid and fds are left as given.
void startWith(const std::function<void()>& inChild, pid_t* pid, int fds[3], std::string* failure)
{
    Pipes pipes;
    if (!pipes.open()) {
        *failure = std::string("pipe: ") + std::strerror(errno);
        pipes.closeAll();
        return;
    }
    *pid = ::fork();
    if (*pid == 0) {
        takeStandardStreams(pipes);
        inChild();
        ::_exit(127);
    }
    if (*pid < 0) {
        *failure = std::string("fork: ") + std::strerror(errno);
    }
    fds[0] = pipes.in[1];
    fds[1] = pipes.out[0];
    fds[2] = pipes.err[0];
    // Marked -1 so closeAll below closes only the child's ends, even when fork failed and the ends
    // go to a ChildProcess that never started.
    pipes.in[1] = pipes.out[0] = pipes.err[0] = -1;
    pipes.closeAll();
}

}  // namespace

// The char* array points into argv's strings, which stay alive through the fork; the null entry
// ends the list execvp expects. An empty argv gives a ChildProcess that never started, whose
// finish reports the failure.
ChildProcess ChildProcess::startProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ChildProcess child;
    if (argv.empty()) {
        child.m_failure = "no program given";
        return child;
    }
    int fds[3] = {-1, -1, -1};
    startWith([&args] { ::execvp(args[0], args.data()); }, &child.m_pid, fds, &child.m_failure);
    child.m_in = fds[0];
    child.m_out = fds[1];
    child.m_err = fds[2];
    return child;
}

ChildProcess ChildProcess::startFunction(const std::function<int()>& body)
{
    ChildProcess child;
    int fds[3] = {-1, -1, -1};
    // The body's result is masked to its low 8 bits, all an exit status carries: 256 becomes 0 and
    // -1 becomes 255.
    startWith([&body] { ::_exit(body() & 0xff); }, &child.m_pid, fds, &child.m_failure);
    child.m_in = fds[0];
    child.m_out = fds[1];
    child.m_err = fds[2];
    return child;
}

ProcessResult ChildProcess::finish(const ProcessOptions& options)
{
    ProcessResult result;
    // Never started: reports the recorded failure, or "not started" for an object with none, such
    // as a default-constructed or moved-from one.
    if (m_pid <= 0) {
        result.failure = m_failure.empty() ? "not started" : m_failure;
        closeAll();
        return result;
    }
    SigpipeBlocked sigpipeBlocked;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    size_t written = 0;
    // With no input, stdin is closed at once so the child sees end of file; otherwise its end is
    // made non-blocking so a full pipe never stalls the loop that also drains the outputs.
    if (options.input.empty()) {
        ::close(m_in);
        m_in = -1;
    } else {
        ::fcntl(m_in, F_SETFL, ::fcntl(m_in, F_GETFL) | O_NONBLOCK);
    }
    bool signalled = false;
    std::string* sinks[3] = {nullptr, &result.out, &result.err};
    int* fds[3] = {&m_in, &m_out, &m_err};
    // Runs until both outputs reach end of file; poll skips entries whose descriptor is -1, so
    // closed ends drop out, and a stdin still open at the end is closed by closeAll.
    while (m_out >= 0 || m_err >= 0) {
        pollfd polled[3] = {{m_in, POLLOUT, 0}, {m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        const int ready = ::poll(polled, 3, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Either the deadline passed (0) or poll failed with something other than EINTR; both kill
        // the child, but only the first counts as a time-out.
        if (ready <= 0) {
            result.timedOut = ready == 0;
            ::kill(m_pid, SIGKILL);
            break;
        }
        if (m_in >= 0 && polled[0].revents != 0) {
            const ssize_t n = ::write(m_in, options.input.data() + written, options.input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            // Stops writing on a real error, such as EPIPE once the child closed its input, or
            // when all input is written; closing tells the child its input is complete.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
                ::close(m_in);
                m_in = -1;
            }
        }
        // Entries 1 and 2 are stdout and stderr; a read of 0 (end of file) or an error closes that
        // end.
        for (int i = 1; i < 3; ++i) {
            if (*fds[i] < 0 || polled[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(*fds[i], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::close(*fds[i]);
                *fds[i] = -1;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(n));
            // The watch sees the whole stderr collected so far, not just this chunk; its first
            // non-zero answer is sent as a signal and later answers are ignored.
            if (i == 2 && options.watch && !signalled) {
                if (const int sig = options.watch(result.err); sig != 0) {
                    ::kill(m_pid, sig);
                    signalled = true;
                }
            }
        }
    }
    closeAll();
    int status = 0;
    waitFor(m_pid, &status);
    m_pid = -1;
    // On time-out exitCode stays -1 even when the child exited by itself first; a death by signal
    // is recorded either way.
    if (WIFEXITED(status) && !result.timedOut) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    return ChildProcess::startProgram(argv).finish(options);
}

ProcessResult runProcess(const std::vector<std::string>& argv, const StderrWatch& watch)
{
    ProcessOptions options;
    options.watch = watch;
    return runProcess(argv, options);
}

ProcessResult runFunction(const std::function<int()>& body, const ProcessOptions& options)
{
    return ChildProcess::startFunction(body).finish(options);
}

// Forks a child that exits at once and reaps it, so the pid returned belongs to a process already
// ended and reaped; -1 when fork fails.
pid_t deadProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    int status = 0;
    if (pid > 0) {
        waitFor(pid, &status);
    }
    return pid;
}
