#include "cli/ChangeHook.h"

#include "cli/PosixIo.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool verdictsChanged(const ChangeSummary& summary)
{
    return summary.newlyUnreachable + summary.backAgain + summary.newAddresses > 0;
}

std::vector<std::string> changeEnvironment(const ChangeSummary& summary)
{
    return {
        "VELMORA_WORKBOOK=" + summary.workbook,
        "VELMORA_OUTPUT=" + summary.output,
        "VELMORA_PREVIOUS_COPY=" + summary.previousCopy,
        "VELMORA_REACHABLE=" + std::to_string(summary.reachable),
        "VELMORA_UNREACHABLE=" + std::to_string(summary.unreachable),
        "VELMORA_NEWLY_UNREACHABLE=" + std::to_string(summary.newlyUnreachable),
        "VELMORA_BACK_AGAIN=" + std::to_string(summary.backAgain),
        "VELMORA_NEW_ADDRESSES=" + std::to_string(summary.newAddresses),
        "VELMORA_DOWN_7_DAYS=" + std::to_string(summary.downAWeekOrMore),
        "VELMORA_NOT_COMPARED=" + std::to_string(summary.notCompared),
        "VELMORA_PASSED_OVER=" + summary.passedOverSheets,
    };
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
        bool replaced = false;
        for (const std::string& variable : variables) {
            replaced = replaced || variable.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            all.push_back(text);
        }
    }
    all.insert(all.end(), variables.begin(), variables.end());
    return all;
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

// The sweep blocks SIGINT and SIGTERM in every thread and ignores SIGPIPE;
// a child inherits both, so a Ctrl-C could not stop it and a broken pipe
// of its own would not end it. It gets the defaults back.
bool prepareSignals(posix_spawnattr_t* attributes)
{
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    return posix_spawnattr_setsigmask(attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(attributes, &defaults) == 0 &&
           posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Starts /bin/sh -c command reading from input; 0 or an errno.
int spawnShell(const std::string& command, int input, const std::vector<std::string>& variables, pid_t* pid)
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
    int error = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    if (error == 0 && !prepareSignals(&attributes)) {
        error = EINVAL;
    }
    if (error == 0) {
        const std::vector<std::string> environment = childEnvironment(variables);
        std::vector<char*> envp;
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        char shell[] = "/bin/sh";
        char dashC[] = "-c";
        char* argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};
        error = posix_spawn(pid, shell, &actions, &attributes, argv, envp.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace

std::string runChangeCommand(const std::string& command, const std::string& input,
                             const std::vector<std::string>& variables)
{
    // Close-on-exec: the child gets the read end as its standard input only,
    // and never the write end, or it would wait for its own end of input.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::string("could not be started: pipe: ") + std::strerror(errno);
    }
    pid_t pid = 0;
    const int error = spawnShell(command, pipeFds[0], variables, &pid);
    ::close(pipeFds[0]);
    if (error != 0) {
        ::close(pipeFds[1]);
        return std::string("could not be started: /bin/sh: ") + std::strerror(error);
    }
    // A command that reads none or part of its input (SIGPIPE is ignored
    // here, so that is EPIPE) has still run; its exit status tells.
    writeAll(pipeFds[1], input);
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::string("could not be waited for: ") + std::strerror(errno);
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : endedHow(status);
}
