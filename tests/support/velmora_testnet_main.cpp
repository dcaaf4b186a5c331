// velmora-testnet: builds a TestNetwork, runs one command inside its client
// namespace and removes the network afterwards. See TestNetwork.h.
#include "tests/support/TestNetwork.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace {

// Holds the command's pid while it runs and 0 otherwise. It is volatile sig_atomic_t because the
// signal handler reads it.
volatile sig_atomic_t runningChild = 0;

// Ending the wrapper must not leave namespaces behind: pass the signal on
// and let the normal path reap the command and remove the network.
void forwardSignal(int sig)
{
    if (runningChild > 0) {
        kill(static_cast<pid_t>(runningChild), sig);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: velmora-testnet [--] COMMAND [ARGS...]\n"
                         "       velmora-testnet --skip-reason\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    // --skip-reason is honoured only as the sole argument. It prints the reason, an empty line
    // when nothing blocks the network, and exits 0.
    if (argc == 2 && std::strcmp(argv[1], "--skip-reason") == 0) {
        std::printf("%s\n", TestNetwork::skipReason().c_str());
        return 0;
    }
    // A leading "--" is dropped, so a command whose name begins with a dash can still be run.
    if (first < argc && std::strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (first >= argc) {
        return usage();
    }

    const std::string reason = TestNetwork::skipReason();
    if (!reason.empty()) {
        std::fprintf(stderr, "velmora-testnet: skipped: %s\n", reason.c_str());
        // 77 is the status that test harnesses such as Automake's treat as a skipped test.
        return 77;
    }
    TestNetwork net;
    if (!net.ok()) {
        std::fprintf(stderr, "velmora-testnet: %s\n", net.error().c_str());
        return 1;
    }
    // Set before spawning, so the command inherits these variables.
    setenv("VELMORA_TESTNET_LIVE", net.liveHost().c_str(), 1);
    setenv("VELMORA_TESTNET_SILENT", net.silentHost().c_str(), 1);
    setenv("VELMORA_TESTNET_ABSENT", net.absentHost().c_str(), 1);
    setenv("VELMORA_TESTNET_CLIENT_NS", net.clientNamespace().c_str(), 1);
    setenv("VELMORA_TESTNET_RANGE_PREFIX", net.rangePrefix().c_str(), 1);
    setenv("VELMORA_TESTNET_SILENT_RANGE_PREFIX", net.silentRangePrefix().c_str(), 1);
    setenv("VELMORA_TESTNET_BIG_RANGE_PREFIX", net.bigRangePrefix().c_str(), 1);

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // The handlers are installed only once the network exists. From here on, a signal ends the
    // command and lets net's destructor run.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }

    const pid_t child = net.spawn(net.clientNamespace(), std::vector<std::string>(argv + first, argv + argc));
    if (child < 0) {
        std::fprintf(stderr, "velmora-testnet: could not start %s\n", argv[first]);
        return 1;
    }
    // The pid is published only after a successful spawn, so the handler never signals -1 or 0.
    runningChild = child;
    const int status = net.wait(child);
    runningChild = 0;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // Follows the shell's convention: a command killed by SIGTERM (15) gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
