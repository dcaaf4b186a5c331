// Wall time of a whole PingHost probe of 127.0.0.1 next to iputils
// `ping -c3 -i0.002 127.0.0.1`, measured in the same run. A reachable host
// should cost three round trips and little else; the budget line compares
// the median probe with three of ping's average round trips plus 1 ms.
#include "probe/Probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawnp below hands this process's environment to ping.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 25;
const char kTarget[] = "127.0.0.1";

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs ping, returns its wall time in ms (negative when it failed) and
// stores the average round trip it reports.
double timePing(double* averageRtt)
{
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ping's stdout goes into the pipe and its stderr is discarded. The child closes its copy of
    // the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("ping"),    const_cast<char*>("-q"),    const_cast<char*>("-c3"),
                    const_cast<char*>("-i0.002"), const_cast<char*>(kTarget), nullptr};
    pid_t pid = -1;
    // The clock starts before the spawn, so ping's wall time includes its process start-up.
    const Clock::time_point start = Clock::now();
    const int rc = posix_spawnp(&pid, "ping", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or read below would never see end-of-file.
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // A failed spawn short-circuits before waitpid. A non-zero exit from ping, such as on packet
    // loss, also counts as a failure.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    // Taken after waitpid, so this includes reaping the child.
    const double elapsed = msSince(start);
    // "rtt min/avg/max/mdev = 0.021/0.032/0.045/0.009 ms"
    const size_t eq = text.find("rtt min/avg/max/mdev = ");
    double minRtt = 0;
    // The pattern reads min, then avg into averageRtt. If the line is missing, the average is -1
    // but the wall time is still returned.
    if (eq == std::string::npos ||
        std::sscanf(text.c_str() + eq, "rtt min/avg/max/mdev = %lf/%lf", &minRtt, averageRtt) != 2) {
        *averageRtt = -1;
    }
    return elapsed;
}

struct Summary {
    double min = 0, median = 0, max = 0;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // values[size/2] is the upper middle for an even count. Each call here passes a non-empty
    // vector: probeMs holds all kRounds entries once no probe failed.
    return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main()
{
    // The probe's own lines would drown the figures; keep them out of the way.
    std::fflush(stdout);
    // savedStdout keeps the terminal so it can be restored after each probe.
    const int savedStdout = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    std::vector<double> probeMs, pingMs, rttMs;
    int failedProbe = 0;
    for (int round = 0; round < kRounds; ++round) {
        dup2(devNull, STDOUT_FILENO);
        const Clock::time_point start = Clock::now();
        const int result = PingHost(kTarget);
        const double elapsed = msSince(start);
        // Flushed before restoring, so the probe's buffered output still goes to /dev/null.
        std::fflush(stdout);
        dup2(savedStdout, STDOUT_FILENO);
        // The first failed probe ends the run, and no figures are printed from the rounds before
        // it.
        if (result != kPingReachable) {
            failedProbe = result;
            break;
        }
        probeMs.push_back(elapsed);
        double rtt = -1;
        // ping runs in the same round as the probe, so both are measured under the same load.
        const double pingElapsed = timePing(&rtt);
        if (pingElapsed >= 0) {
            pingMs.push_back(pingElapsed);
        }
        if (rtt >= 0) {
            rttMs.push_back(rtt);
        }
    }
    close(devNull);
    close(savedStdout);

    if (failedProbe != 0) {
        std::string why;
        canSendIcmp(&why);
        std::printf("PingHost(%s) returned %d; no figures. %s\n", kTarget, failedProbe, why.c_str());
        return 1;
    }
    const Summary probe = summarise(probeMs);
    std::printf("%d rounds against %s\n", kRounds, kTarget);
    std::printf("PingHost (3 echoes)           min %.3f  median %.3f  max %.3f ms\n", probe.min, probe.median,
                probe.max);
    if (pingMs.empty()) {
        std::printf("ping -c3 -i0.002              not run (iputils-ping missing or refused)\n");
        return 0;
    }
    const Summary ping = summarise(pingMs);
    std::printf("ping -c3 -i0.002 (wall)       min %.3f  median %.3f  max %.3f ms\n", ping.min, ping.median, ping.max);
    if (!rttMs.empty()) {
        const Summary rtt = summarise(rttMs);
        // Example: a median round trip of 0.030 ms gives a budget of 1.090 ms.
        const double budget = 3 * rtt.median + 1.0;
        std::printf("ping's average round trip     median %.3f ms\n", rtt.median);
        std::printf("budget 3 round trips + 1 ms   %.3f ms: median probe %s (%.3f ms)\n", budget,
                    probe.median <= budget ? "within" : "OVER", probe.median);
    }
    return 0;
}
