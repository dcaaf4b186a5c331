/*
 * Builds and tears down the namespaced test network by driving the `ip` program in batch mode
 * through runProcess. The constructor names namespaces after the pid and a per-process counter,
 * removes ones left by dead processes, then build adds the namespaces, bridges the client to each
 * host's veth, gives hosts addresses and local routes, adds the client's gateway routes and
 * silences two hosts' echo. The first error met is kept in m_error, which ok() reads; later ones
 * never replace it. The destructor kills spawned children, brings the thread out of the client
 * namespace and deletes every recorded namespace.
 */
#include "tests/support/TestNetwork.h"

#include "tests/support/Process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Every namespace name starts with this prefix followed by the owning pid, which removeStale
// parses back.
const char kNamePrefix[] = "velmora-";
// Named namespaces appear as files here; opening one gives a descriptor setns accepts.
const char kNetnsDir[] = "/run/netns/";

// Where `ip` lives; empty when it is missing. sbin is searched even when
// PATH lacks it, as a user's PATH often does.
std::string findIp()
{
    const char* path = std::getenv("PATH");
    // The fixed directories go after PATH, so an ip on PATH wins; empty entries, as from an unset
    // PATH, are skipped by the end > start check.
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start < dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string candidate = dirs.substr(start, end - start) + "/ip";
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

const std::string& ipProgram()
{
    // Searched once per process; a missing ip stays missing for the whole run.
    static const std::string program = findIp();
    return program;
}

// The pointers refer into argv's strings, so argv must stay alive until the exec; the trailing
// null ends the list execvp expects.
std::vector<char*> argvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (const std::string& arg : argv) {
        out.push_back(const_cast<char*>(arg.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Runs `ip` with args, feeding it input on stdin; on failure returns false
// and fills *err with the command and its stderr.
bool runIp(const std::vector<std::string>& args, const std::string& input, std::string* err)
{
    std::vector<std::string> argv = {ipProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.input = input;
    const ProcessResult ran = runProcess(argv, options);
    if (ran.succeeded()) {
        return true;
    }
    // The message gives the command line and its input, then the start failure if any, else
    // stderr, falling back to describe() when stderr is empty.
    std::string line;
    for (const std::string& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    *err = line + (input.empty() ? "" : " <<< " + input) + ": " +
           (!ran.failure.empty() ? ran.failure
            : ran.err.empty()    ? ran.describe()
                                 : ran.err);
    return false;
}

int openNetns(const std::string& name)
{
    return open((kNetnsDir + name).c_str(), O_RDONLY | O_CLOEXEC);
}

// Best effort: -force goes on past a namespace that is already gone.
void deleteNamespaces(const std::vector<std::string>& names)
{
    // All deletions go in one batch, and its result is dropped.
    std::string dels;
    for (const std::string& name : names) {
        dels += "netns del " + name + "\n";
    }
    std::string ignored;
    if (!dels.empty()) {
        runIp({"-force", "-batch", "-"}, dels, &ignored);
    }
}

}  // namespace

std::string TestNetwork::skipReason()
{
    // Root is checked before ip, so a non-root run reports its uid even when ip is also missing.
    if (geteuid() != 0) {
        return "building test networks in network namespaces needs root (running as uid " + std::to_string(geteuid()) +
               ")";
    }
    if (ipProgram().empty()) {
        return "the `ip` command (Debian package iproute2) is not installed";
    }
    return {};
}

TestNetwork::TestNetwork()
{
    // Counts networks made in this process, so two TestNetworks alive at once get distinct
    // namespace names, as in prefix-<pid>-0- and prefix-<pid>-1-.
    static std::atomic<int> counter{0};
    m_prefix = kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-";
    m_error = skipReason();
    if (!m_error.empty()) {
        return;
    }
    // Stale namespaces of dead processes go before this build adds its own.
    removeStale();
    // build normally records its own error; this covers a failure that left none.
    if (!build() && m_error.empty()) {
        m_error = "test network could not be built";
    }
}

TestNetwork::~TestNetwork()
{
    // Children are killed and reaped first, then the thread leaves the client namespace, then the
    // namespaces are deleted.
    for (pid_t pid : m_children) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    leaveClient();
    deleteNamespaces(m_created);
}

std::string TestNetwork::responderAddress(int i) const
{
    return "198.18.0." + std::to_string(100 + i);
}

namespace {

std::string dottedAddress(uint32_t address)
{
    // Splits a host-order address into its four bytes, most significant first.
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255u) + "." +
           std::to_string((address >> 8) & 255u) + "." + std::to_string(address & 255u);
}

}  // namespace

std::string TestNetwork::rangeAddress(uint32_t i) const
{
    return dottedAddress(((198u << 24) | (19u << 16)) + 1u + i);
}

std::string TestNetwork::silentRangeAddress(int i) const
{
    return dottedAddress(((198u << 24) | (18u << 16) | (64u << 8)) + 1u + static_cast<uint32_t>(i));
}

std::string TestNetwork::bigRangeAddress(uint32_t i) const
{
    return dottedAddress(((100u << 24) | (64u << 16)) + 1u + i);
}

// Feeds commands to ip -batch, inside netns when one is named; the first failure's message becomes
// m_error unless one is already there.
bool TestNetwork::runBatch(const std::string& netns, const std::string& commands)
{
    std::vector<std::string> args;
    if (!netns.empty()) {
        args = {"-n", netns};
    }
    args.insert(args.end(), {"-batch", "-"});
    std::string err;
    if (runIp(args, commands, &err)) {
        return true;
    }
    if (m_error.empty()) {
        m_error = err;
    }
    return false;
}

bool TestNetwork::build()
{
    const std::string client = clientNamespace();
    const std::vector<std::string> all = {client, liveNamespace(), silentNamespace(), responderNamespace(),
                                          rangeNamespace()};
    std::string adds;
    for (const std::string& ns : all) {
        adds += "netns add " + ns + "\n";
    }
    // All namespaces are added in a single batch run from the caller's own namespace.
    const bool added = runBatch({}, adds);
    // Record them all: a half-made network is removed like a whole one.
    m_created = all;
    if (!added) {
        return false;
    }
    struct Host {
        std::string ns;
        std::string port;
        std::string address;
    };
    const Host hosts[] = {{liveNamespace(), "vlive", liveHost()},
                          {silentNamespace(), "vsilent", silentHost()},
                          {responderNamespace(), "vresp", responderHost()},
                          {rangeNamespace(), "vrange", rangeHost()}};
    // A bridge with no spanning tree forwards at once, so the first probe of
    // a test does not race the link coming up.
    std::string clientSetup = "link set lo up\n"
                              "link add vbr0 type bridge forward_delay 0 stp_state 0\n"
                              "addr add " +
                              clientAddress() +
                              "/24 dev vbr0\n"
                              "link set vbr0 up\n";
    // Each veth is created in the client namespace, its peer moved into the host's namespace as
    // eth0 and its client end joined to vbr0 and brought up.
    for (const Host& host : hosts) {
        clientSetup += "link add " + host.port + " type veth peer name eth0 netns " + host.ns + "\n" + "link set " +
                       host.port + " master vbr0 up\n";
    }
    if (!runBatch(client, clientSetup)) {
        return false;
    }
    // Each host is set up in its own namespace; its /24 address puts it on the bridge's link, and
    // eth0 comes up only after its addresses and routes are added.
    for (const Host& host : hosts) {
        std::string setup = "link set lo up\naddr add " + host.address + "/24 dev eth0\n";
        if (host.ns == responderNamespace()) {
            for (int i = 0; i < kResponderAddresses; ++i) {
                setup += "addr add " + responderAddress(i) + "/32 dev eth0\n";
            }
        }
        // A local route makes the host own a whole range at once: it takes
        // every address in it as its own, as if each were on lo, without
        // tens of thousands of addresses to add.
        if (host.ns == rangeNamespace()) {
            setup += "route add local " + rangePrefix() + " dev lo\n";
            setup += "route add local " + bigRangePrefix() + " dev lo\n";
        }
        if (host.ns == silentNamespace()) {
            setup += "route add local " + silentRangePrefix() + " dev lo\n";
        }
        if (!runBatch(host.ns, setup + "link set eth0 up\n")) {
            return false;
        }
    }
    // Behind gateways rather than on the link, so the client resolves one
    // neighbour per range and sweeps measure echo, not ARP.
    const std::string clientRoutes = "route add " + rangePrefix() + " via " + rangeHost() + "\n" + "route add " +
                                     bigRangePrefix() + " via " + rangeHost() + "\n" + "route add " +
                                     silentRangePrefix() + " via " + silentHost() + "\n";
    if (!runBatch(client, clientRoutes)) {
        return false;
    }
    // Both hosts then ignore echo requests, so neither the silent host nor the responder's kernel
    // answers pings.
    return setSysctl(silentNamespace(), "net.ipv4.icmp_echo_ignore_all", "1") &&
           setSysctl(responderNamespace(), "net.ipv4.icmp_echo_ignore_all", "1");
}

void TestNetwork::removeStale()
{
    // Without /run/netns there are no named namespaces to remove.
    DIR* dir = opendir(kNetnsDir);
    if (!dir) {
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kNamePrefix, 0) != 0) {
            continue;
        }
        // Reads the pid after the prefix; kill with signal 0 only probes, and only ESRCH (no such
        // process) marks the name stale, so living owners' namespaces and names without a readable
        // pid are kept.
        const long pid = std::strtol(name.c_str() + sizeof kNamePrefix - 1, nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            stale.push_back(name);
        }
    }
    closedir(dir);
    deleteNamespaces(stale);
}

bool TestNetwork::enterClient()
{
    // Refuses when the network is broken or this object already holds a saved namespace, since a
    // second save would lose the first.
    if (!ok() || m_savedNetns >= 0) {
        return false;
    }
    const int target = openNetns(clientNamespace());
    if (target < 0) {
        m_error = "open " + clientNamespace() + ": " + std::strerror(errno);
        return false;
    }
    // Saves this thread's own namespace, not the process's, so leaveClient returns exactly this
    // thread.
    m_savedNetns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // setns is tried only when the save worked, so the thread is never entered with nothing to
    // return to.
    const bool entered = m_savedNetns >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (!entered) {
        m_error = std::string("setns into the client namespace: ") + std::strerror(errno);
        if (m_savedNetns >= 0) {
            close(m_savedNetns);
        }
        m_savedNetns = -1;
    }
    close(target);
    return entered;
}

void TestNetwork::leaveClient()
{
    if (m_savedNetns < 0) {
        return;
    }
    // The saved descriptor is closed whether or not the return worked; an error is kept only if
    // none was already.
    if (setns(m_savedNetns, CLONE_NEWNET) != 0 && m_error.empty()) {
        m_error = std::string("setns back out of the client namespace: ") + std::strerror(errno);
    }
    close(m_savedNetns);
    m_savedNetns = -1;
}

bool TestNetwork::setSysctl(const std::string& netns, const std::string& key, const std::string& value)
{
    std::string path = "/proc/sys/" + key;
    // Dots after /proc/sys/ become slashes: net.ipv4.icmp_echo_ignore_all becomes
    // /proc/sys/net/ipv4/icmp_echo_ignore_all; slashes pass unchanged.
    for (size_t i = sizeof "/proc/sys/" - 1; i < path.size(); ++i) {
        if (path[i] == '.') {
            path[i] = '/';
        }
    }
    std::string err;
    // /proc/sys/net shows the namespace of the thread that opens it, so a
    // helper thread enters the namespace and leaves the caller where it is.
    std::thread worker([&] {
        const int fd = openNetns(netns);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            err = "enter " + netns + ": " + std::strerror(errno);
        } else {
            const int out = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            const std::string line = value + "\n";
            if (out < 0 || write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                err = path + " in " + netns + ": " + std::strerror(errno);
            }
            if (out >= 0) {
                close(out);
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    });
    // err is read only after the join; the worker ends in the entered namespace, so the caller's
    // thread is never moved.
    worker.join();
    if (!err.empty() && m_error.empty()) {
        m_error = err;
    }
    return err.empty();
}

// The namespace is opened before fork; the child redirects stdout, enters the namespace, then
// execs, exiting 127 if any step fails.
pid_t TestNetwork::spawn(const std::string& netns, const std::vector<std::string>& argv, int stdoutFd)
{
    if (argv.empty()) {
        return -1;
    }
    const int fd = openNetns(netns);
    if (fd < 0) {
        return -1;
    }
    std::vector<char*> args = argvPointers(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdoutFd >= 0 && dup2(stdoutFd, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        if (setns(fd, CLONE_NEWNET) == 0) {
            execvp(args[0], args.data());
        }
        _exit(127);
    }
    // The parent closes its copy of the namespace descriptor either way and records the pid so the
    // destructor can kill it.
    close(fd);
    if (pid > 0) {
        m_children.push_back(pid);
    }
    return pid;
}

int TestNetwork::wait(pid_t pid)
{
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgets the pid after waiting so the destructor neither kills nor waits for it again.
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == pid) {
            m_children.erase(it);
            break;
        }
    }
    return status;
}
