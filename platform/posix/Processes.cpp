#include "platform/Processes.h"

#include "platform/HookText.h"

#include "platform/posix/StopSignals.h"
#include "platform/posix/SystemText.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

namespace {

// This program's environment with the variables set (a variable of the same
// name it inherited is replaced, not doubled).
std::vector<std::string> childEnvironment(const std::vector<std::string>& variables)
{
    std::vector<std::string> all;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& variable) {
            return variable.compare(0, name.size(), name) == 0;
        });
        if (!replaced) {
            all.push_back(text);
        }
    }
    all.insert(all.end(), variables.begin(), variables.end());
    return all;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// sh -c 'COMMAND "$@"' sh ARGUMENTS...: the arguments reach the command as
// positional parameters, which the shell expands to exactly those words and
// never parses.
std::vector<std::string> shellWords(const HookRequest& request)
{
    std::vector<std::string> words{"/bin/sh", "-c", request.command};
    if (!request.arguments.empty()) {
        words[2] += " \"$@\"";
        words.push_back("sh");
        words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    }
    return words;
}

std::string endedHow(int status)
{
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return "was killed by signal " + std::to_string(WTERMSIG(status)) +
               (name ? std::string(" (") + name + ")" : "");
    }
    return "ended with wait status " + std::to_string(status);
}

// The stop signals are blocked (catchStopRequests) and SIGPIPE may be
// ignored; a child inherits both, so a stop could not end it and a broken
// pipe of its own would not end it. It gets the defaults back, in a process
// group of its own, so that ending it reaches whatever it started.
bool prepareAttributes(posix_spawnattr_t* attributes)
{
    sigset_t none;
    sigset_t defaults = posix::stopSignals();
    sigemptyset(&none);
    sigaddset(&defaults, SIGPIPE);
    return posix_spawnattr_setsigmask(attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(attributes, &defaults) == 0 && posix_spawnattr_setpgroup(attributes, 0) == 0 &&
           posix_spawnattr_setflags(attributes,
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
}

// Standard input from input, standard output and standard error into
// output, and nothing else: a descriptor this program holds open (a pipe to
// whoever reads its output, the ICMP socket) must not outlive it in a
// daemon the command starts.
int prepareDescriptors(posix_spawn_file_actions_t* actions, int input, int output)
{
    int error = posix_spawn_file_actions_adddup2(actions, input, STDIN_FILENO);
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(actions, output, STDOUT_FILENO);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(actions, output, STDERR_FILENO);
    }
    if (error == 0) {
        error = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    }
    return error;
}

// Starts the shell; 0 or an errno.
int spawnShell(const HookRequest& request, int input, int output, pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return ENOMEM;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    int error = prepareDescriptors(&actions, input, output);
    if (error == 0 && !prepareAttributes(&attributes)) {
        error = EINVAL;
    }
    if (error == 0) {
        std::vector<std::string> environment = childEnvironment(request.variables);
        std::vector<std::string> words = shellWords(request);
        error = posix_spawn(pid, words[0].c_str(), &actions, &attributes, pointersTo(words).data(),
                            pointersTo(environment).data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// The user's temporary folder. The input file never has a name there
// (O_TMPFILE), or has one only between mkstemp and unlink, made owner-only
// and exclusively, so no one else can open it.
std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && folder[0] == '/' ? folder : "/tmp";
}

int unnamedFile(const std::string& folder)
{
    // O_EXCL: the file can never be given a name through /proc/self/fd.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    // A file system without O_TMPFILE.
    std::string pattern = folder + "/.velmora-hook-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) {
        ::unlink(pattern.c_str());
    }
    return named;
}

// An unlinked file holding input, read from its start.
int inputFile(const std::string& input, std::string* why)
{
    const std::string folder = temporaryFolder();
    const int fd = unnamedFile(folder);
    if (fd < 0) {
        *why = posix::failure("a temporary file in " + folder, errno);
        return -1;
    }
    if (!posix::writeAll(fd, input) || ::lseek(fd, 0, SEEK_SET) != 0) {
        *why = posix::failure("writing its input to a temporary file in " + folder, errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes each descriptor it was given when it goes.
struct Descriptors {
    std::vector<int> fds;
    ~Descriptors()
    {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int add(int fd)
    {
        fds.push_back(fd);
        return fd;
    }
};

using Relay = std::function<void(const std::string&)>;

// Passes what the command wrote on: the bytes read, 0 at the end of its
// output (every writer closed), below 0 when nothing was read.
ssize_t relayOutput(int from, const Relay& relay)
{
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n > 0) {
        relay(std::string(buffer, static_cast<size_t>(n)));
    }
    return n;
}

// What the command wrote before it ended, as far as it is there now; a
// process it left running may write on, to no one. Bounded, so that one that
// writes without end cannot hold the sweep either.
void drainOutput(int from, const Relay& relay)
{
    const int flags = ::fcntl(from, F_GETFL);
    if (flags < 0 || ::fcntl(from, F_SETFL, flags | O_NONBLOCK) != 0) {
        return;
    }
    for (int reads = 0; reads < 16 && relayOutput(from, relay) > 0; ++reads) {
    }
}

// Through the system call: Debian 12's <sys/pidfd.h> declares pidfd_open
// without C linkage, so C++ cannot link the wrapper.
int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 1000));
}

// Waits up to timeout for the shell's end, seen through its pidfd without
// reaping it: until it is reaped its id, which is its group's, cannot be
// given to another process, so the group's signals reach only its own.
bool waitForEnd(int pidfd, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd watched{pidfd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            return true;
        }
        if ((ready == 0 && std::chrono::steady_clock::now() >= deadline) || (ready < 0 && errno != EINTR)) {
            return false;
        }
    }
}

// SIGTERM to the whole group, then SIGKILL to what is left once the shell
// has ended or the grace is over; the shell is reaped after.
void endGroup(pid_t pid, int pidfd, std::chrono::milliseconds grace)
{
    ::kill(-pid, SIGTERM);
    waitForEnd(pidfd, grace);
    ::kill(-pid, SIGKILL);
}

int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

enum class Ending { Exited, Stopped, TimedOut };

// Relays the command's output until the shell ends, a stop signal comes or
// the limit is reached.
Ending watchCommand(int pidfd, int output, int stops, std::chrono::milliseconds limit, const Relay& relay)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outputOpen = true;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd watched[3] = {{pidfd, POLLIN, 0}, {stops, POLLIN, 0}, {outputOpen ? output : -1, POLLIN, 0}};
        if (::poll(watched, 3, millisecondsUntil(deadline)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Ending::Exited;  // nothing to watch with: wait for it
        }
        if (watched[1].revents != 0) {
            return Ending::Stopped;
        }
        if (watched[2].revents != 0) {
            const ssize_t n = relayOutput(output, relay);
            outputOpen = n > 0 || (n < 0 && errno == EINTR);
        }
        if (watched[0].revents != 0) {
            return Ending::Exited;
        }
    }
    return Ending::TimedOut;
}

Relay relayFor(const HookRequest& request)
{
    if (request.output) {
        return request.output;
    }
    return [](const std::string& text) { posix::writeAll(STDERR_FILENO, text); };
}

}  // namespace

HookOutcome runHook(const HookRequest& request)
{
    Descriptors open;
    std::string why;
    const int in = open.add(inputFile(request.input, &why));
    if (in < 0) {
        return notStarted(why);
    }
    // Close-on-exec: the child gets the write end only as its standard
    // output and standard error, never the read end.
    int outputPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        return notStarted(posix::failure("pipe", errno));
    }
    const int output = open.add(outputPipe[0]);
    // Blocked in every thread by catchStopRequests, the stop signals wait
    // here; read through the descriptor, they are used up as a wait would.
    const sigset_t signals = posix::stopSignals();
    const int stops = open.add(::signalfd(-1, &signals, SFD_CLOEXEC));
    if (stops < 0) {
        ::close(outputPipe[1]);
        return notStarted(posix::failure("signalfd", errno));
    }
    pid_t pid = 0;
    const int error = spawnShell(request, in, outputPipe[1], &pid);
    ::close(outputPipe[1]);
    if (error != 0) {
        return notStarted(posix::failure("/bin/sh", error));
    }
    HookOutcome outcome;
    outcome.started = true;
    const int pidfd = open.add(openPidfd(pid));
    if (pidfd < 0) {
        // Cannot be watched; ended at once rather than waited for blindly.
        ::kill(-pid, SIGKILL);
        reap(pid);
        outcome.problem = posix::failure("could not be watched: pidfd_open", errno);
        return outcome;
    }
    const Relay relay = relayFor(request);
    const Ending ending = watchCommand(pidfd, output, stops, request.limit, relay);
    if (ending != Ending::Exited) {
        endGroup(pid, pidfd, request.grace);
    }
    drainOutput(output, relay);
    const int status = reap(pid);
    if (ending == Ending::Stopped) {
        outcome.stopped = true;
        outcome.problem = kStoppedText;
    } else if (ending == Ending::TimedOut) {
        outcome.timedOut = true;
        outcome.problem = timedOutText(request.limit);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.problem = endedHow(status);
    }
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace platform
