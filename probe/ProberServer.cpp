/*
 * Runs the prober: a child process that holds one end of a SOCK_SEQPACKET pair, calls
 * dropProberCapabilities and then answers the program's requests one at a time. ProberServer's
 * loop receives a message and dispatches on its kind to a handler. The handler decodes the
 * message, acts on the single EchoEngine that Open creates and Close destroys, and sends one
 * reply, or a Refused for anything malformed or out of order. The server tracks undecided keys and
 * each key's logged lines, so verdicts go back with their lines and keys become free once decided.
 * A Ping runs on a helper thread while the main thread watches the channel for StopPing.
 */
#include "probe/ProberServer.h"

#include "probe/EchoEngine.h"
#include "probe/IcmpPacket.h"
#include "probe/IcmpSocket.h"
#include "probe/Ipv4Text.h"
#include "probe/Privilege.h"
#include "probe/ProberClient.h"
#include "probe/ProberProtocol.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace prober;

namespace {

// How often the prober looks for a StopPing while a Ping runs.
constexpr int kStopPollMs = 20;

class ProberServer {
public:
    explicit ProberServer(int channel) : m_channel(channel) {}

    // Ends when a receive fails, or when m_closed is set by a failed send or by the channel ending
    // during a Ping.
    void serve()
    {
        std::vector<uint8_t> message;
        while (!m_closed) {
            bool truncated = false;
            const long size = receiveMessage(m_channel, &message, &truncated);
            if (size < 0) {
                return;  // the program is gone, or its end of the channel
            }
            // A cut message is refused rather than decoded, and the loop goes on with the next
            // datagram.
            if (truncated) {
                refuse("a message longer than " + std::to_string(kMaxMessage) + " bytes");
                continue;
            }
            handle(message);
        }
    }

private:
    void handle(const std::vector<uint8_t>& message)
    {
        Kind kind{};
        std::string why;
        // Each path below either returns once its handler has replied or falls through to a single
        // refusal carrying why, so every request gets one reply.
        if (!decodeKind(message.data(), message.size(), &kind)) {
            refuse("a message too short to have a kind");
            return;
        }
        switch (kind) {
        case Kind::Check:
            if (decodeEmpty(message.data(), message.size(), &why)) {
                check();
                return;
            }
            break;
        case Kind::Open: {
            OpenRequest request;
            if (decodeOpen(message.data(), message.size(), &request, &why)) {
                open(request);
                return;
            }
            break;
        }
        case Kind::Add: {
            std::vector<AddRequest> adds;
            if (decodeAdd(message.data(), message.size(), &adds, &why)) {
                add(adds);
                return;
            }
            break;
        }
        case Kind::Run: {
            int64_t waitNs = 0;
            if (decodeRun(message.data(), message.size(), &waitNs, &why)) {
                run(waitNs);
                return;
            }
            break;
        }
        case Kind::Cancel:
        case Kind::Trim:
        case Kind::Close:
            if (decodeEmpty(message.data(), message.size(), &why)) {
                endOrTrim(kind);
                return;
            }
            break;
        case Kind::Ping: {
            PingRequest request;
            if (decodePing(message.data(), message.size(), &request, &why)) {
                ping(request);
                return;
            }
            break;
        }
        case Kind::StopPing:
            // Late: the Ping it meant has been answered already.
            if (decodeEmpty(message.data(), message.size(), &why)) {
                return;
            }
            break;
        default:
            // why is set here because decodeKind accepts any uint32_t value.
            why = "a message of no kind the prober knows";
            break;
        }
        refuse(why);
    }

    void check()
    {
        // A fresh socket is opened only for this test and closed straight away.
        IcmpSocket socket = openIcmpSocket();
        Status status;
        status.ok = socket.fd >= 0;
        status.rawError = socket.rawError;
        status.reason = describeSocketFailure(socket);
        closeIcmpSocket(&socket);
        send(encodeStatus(status));
    }

    void open(const OpenRequest& request)
    {
        // Only one engine exists at a time, so a second Open is refused until a Close.
        if (m_engine) {
            refuse("an Open while probing is open");
            return;
        }
        EchoSettings settings;
        settings.rate = request.rate;
        settings.window = request.window;
        settings.warmUp = request.warmUp;
        // Lines the engine logs for a key are kept until that key's verdict is sent; a later log
        // for the same key replaces the earlier one.
        settings.keyedLog = [this](uint64_t key, const std::string& lines) { m_lines[key] = lines; };
        m_engine = std::make_unique<EchoEngine>(settings);
        Status status;
        // The engine is kept even when its open fails, so any further Open is refused until a
        // Close.
        status.ok = m_engine->open(&status.reason);
        send(encodeStatus(status));
    }

    void add(const std::vector<AddRequest>& adds)
    {
        if (!m_engine) {
            refuse("an Add before an Open");
            return;
        }
        // Counts undecided keys: with 131000 undecided, an Add of 100 is refused as a whole,
        // because 131100 exceeds kMaxUndecided (131072).
        if (m_keys.size() + adds.size() > kMaxUndecided) {
            refuse("more than " + std::to_string(kMaxUndecided) + " addresses undecided");
            return;
        }
        // Every key is checked before any is added, so a refused Add adds nothing.
        for (const AddRequest& request : adds) {
            if (m_keys.count(request.key) != 0) {
                refuse("an address under a key that is still undecided");
                return;
            }
        }
        for (const AddRequest& request : adds) {
            in_addr address{};
            address.s_addr = request.address;
            m_keys.insert(request.key);
            m_engine->add(request.key, dottedQuad(address));
        }
        send(encodeStatus({true, 0, {}}));
    }

    void run(int64_t waitNs)
    {
        if (!m_engine) {
            refuse("a Run before an Open");
            return;
        }
        std::vector<EchoVerdict> decided;
        m_engine->run(std::chrono::nanoseconds(waitNs), &decided);
        sendVerdicts(decided);
    }

    void endOrTrim(Kind kind)
    {
        if (!m_engine) {
            refuse("a request for probing that is not open");
            return;
        }
        if (kind == Kind::Cancel) {
            std::vector<EchoVerdict> decided;
            m_engine->cancel(&decided);
            sendVerdicts(decided);
            return;
        }
        if (kind == Kind::Trim) {
            m_engine->trim();
        } else {
            m_engine.reset();
            m_keys.clear();
            m_lines.clear();
        }
        send(encodeStatus({true, 0, {}}));
    }

    void sendVerdicts(const std::vector<EchoVerdict>& decided)
    {
        Verdicts verdicts;
        // The counters are read from the engine after it has run. Each decided key then leaves
        // m_keys and m_lines, which frees the key for a later Add.
        verdicts.waiting = m_engine->waiting();
        verdicts.undecided = m_engine->undecided();
        verdicts.rate = m_engine->rate();
        verdicts.identifiers = static_cast<uint32_t>(m_engine->identifiers());
        for (const EchoVerdict& verdict : decided) {
            RemoteVerdict remote{verdict, {}};
            const auto lines = m_lines.find(verdict.key);
            if (lines != m_lines.end()) {
                remote.lines = std::move(lines->second);
                m_lines.erase(lines);
            }
            m_keys.erase(verdict.key);
            verdicts.decided.push_back(std::move(remote));
        }
        // A large batch goes out as several messages, with only the last one marked final.
        for (const std::vector<uint8_t>& message : encodeVerdicts(verdicts)) {
            send(message);
        }
    }

    // PingHost on a thread of its own, so that a StopPing can reach it; its
    // lines go back as they come, as they would to a terminal.
    void ping(const PingRequest& request)
    {
        in_addr address{};
        address.s_addr = request.address;
        const std::string text = dottedQuad(address);
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        RemoteVerdict remote;
        remote.verdict.key = request.key;
        // The thread writes remote and done, which the loop below reads; remote is touched again
        // only after the join.
        std::thread probe([&] {
            remote.verdict.result = PingHost(text.c_str(), &stop, &remote.verdict.detail, request.warmUp,
                                             [this](const std::string& lines) { send(encodeLines(lines)); });
            done = true;
        });
        // Polls every 20 ms rather than blocking, so the loop notices done soon after PingHost
        // returns.
        while (!done) {
            pollfd entry{m_channel, POLLIN, 0};
            if (::poll(&entry, 1, kStopPollMs) > 0) {
                // Any readable event is read, including a hang-up, which readWhilePinging turns
                // into a stop.
                readWhilePinging(&stop);
            }
        }
        probe.join();
        // No Verdicts is sent if the channel ended during the Ping. A single verdict fits in one
        // message, so front() is the whole reply.
        if (!m_closed) {
            Verdicts verdicts;
            verdicts.decided.push_back(std::move(remote));
            send(encodeVerdicts(verdicts).front());
        }
    }

    void readWhilePinging(std::atomic<bool>* stop)
    {
        std::vector<uint8_t> message;
        bool truncated = false;
        const long size = receiveMessage(m_channel, &message, &truncated);
        Kind kind{};
        std::string why;
        if (size < 0) {
            // A lost channel stops the Ping and makes serve() return after it.
            m_closed = true;
            *stop = true;
        } else if (!truncated && decodeKind(message.data(), message.size(), &kind) && kind == Kind::StopPing &&
                   decodeEmpty(message.data(), message.size(), &why)) {
            *stop = true;
        } else {
            // Any other request, a truncated one included, is refused from this thread while the
            // Ping thread may be sending Lines; m_sendLock keeps the two from interleaving.
            refuse("a request while a Ping runs");
        }
    }

    void refuse(const std::string& why) { send(encodeRefused(why)); }

    void send(const std::vector<uint8_t>& message)
    {
        const std::lock_guard<std::mutex> hold(m_sendLock);
        // After the first failed send nothing more is sent, and the same flag ends serve().
        if (!m_closed && !sendMessage(m_channel, message)) {
            m_closed = true;
        }
    }

    int m_channel;
    std::atomic<bool> m_closed{false};
    std::mutex m_sendLock;  // a Ping's lines and the loop's refusals
    std::unique_ptr<EchoEngine> m_engine;
    std::unordered_set<uint64_t> m_keys;  // undecided
    std::unordered_map<uint64_t, std::string> m_lines;
};

// Everything the program held when it started, but the channel and the
// socket: a descriptor handed in by whoever started the program is not the
// prober's to keep open.
void closeOtherDescriptors(int channel, int socket)
{
    // Descriptors are gathered first and closed after closedir, and the directory's own descriptor
    // is skipped, so the listing is not changed while it is being read.
    std::vector<int> open;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // Standard input, output and error stay open, so the prober can still report on
            // stderr.
            if (end != entry->d_name && *end == '\0' && fd > STDERR_FILENO && fd != channel && fd != socket &&
                fd != ::dirfd(folder)) {
                open.push_back(static_cast<int>(fd));
            }
        }
        ::closedir(folder);
    }
    for (int fd : open) {
        ::close(fd);
    }
}

// Stops typed at the terminal reach the whole process group; the program
// decides what a stop means and ends the prober by ending itself.
void ignoreStops()
{
    // Blocked rather than ignored, so these signals stay pending instead of being acted on.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&stops, signal);
    }
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    // Writing to a closed channel then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

[[noreturn]] void runProber(int channel, pid_t parent)
{
    // The prober must not outlive the program, nor serve anyone else.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(0);
    }
    ::prctl(PR_SET_NAME, "velmora-prober");
    // Another process of the same user must not reach the socket through
    // /proc/PID/fd or ptrace.
    ::prctl(PR_SET_DUMPABLE, 0);
    ignoreStops();
    // The reserved ICMP socket is kept open through the cleanup.
    closeOtherDescriptors(channel, reservedIcmpSocketFd());
    std::string why;
    // If capabilities cannot be dropped, the prober exits with status 1 rather than serve.
    if (!dropProberCapabilities(&why)) {
        std::fprintf(stderr, "velmora prober: %s\n", why.c_str());
        ::_exit(1);
    }
    serveProber(channel);
    // Not exit(): the destructors and handlers of the program's copy are
    // the program's, not the prober's.
    ::_exit(0);
}

}  // namespace

void serveProber(int channel)
{
    // Turns off this process's own client side, so that PingHost and the engine inside the prober
    // work locally instead of asking a prober.
    setProberChannel(-1);
    ProberServer(channel).serve();
}

// Returns -1 with errno set when the pair or the fork fails; after a failed fork both ends are
// closed and errno is restored.
pid_t forkProber(int* channel)
{
    int pair[2];
    // SOCK_CLOEXEC keeps both ends from passing into a program started later by exec.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return -1;
    }
    // The pid is taken before the fork so that the child can tell whether its parent died before
    // PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        // errno is saved because close may overwrite it.
        const int error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        errno = error;
        return -1;
    }
    if (child == 0) {
        ::close(pair[0]);
        // runProber never returns, so the child never reaches the lines below.
        runProber(pair[1], parent);
    }
    ::close(pair[1]);
    *channel = pair[0];
    // The caller now holds pair[0] in channel; the child's pid is returned so the caller can wait
    // on it.
    return child;
}
