#include "probe/IcmpSocket.h"
#include "probe/ByteOrder.h"
#include "probe/ProbeSystem.h"
#include "probe/ProberClient.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Wanted: room for the replies to a few seconds of requests, and at the
// highest rate for those of a 100 ms stall (the kernel grants twice what is
// asked, and counts about 1 KiB for each queued reply). The kernel caps what
// it grants (rmem_max) unless we may force it; it takes the memory only for
// replies actually queued.
constexpr int kWantedReceiveBuffer = 32 << 20;
// What Linux grants by default (rmem_default), for when it will not say.
constexpr int kDefaultReceiveBuffer = 212992;
// Room for any ICMP error the kernel queues: our request as sent, and what an
// ICMP error may quote of it.
constexpr size_t kQueuedErrorCapacity = 576;

// The refusals that mean "not allowed", as opposed to "out of descriptors or
// memory", where the other socket kind would fail just the same.
bool isRefusal(int error)
{
    return error == EPERM || error == EACCES;
}

bool datagramUnsupported(int error)
{
    return error == EPROTONOSUPPORT || error == ESOCKTNOSUPPORT || error == EAFNOSUPPORT;
}

std::string pingGroupRange()
{
    std::string range;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ping_group_range", "re")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f)) {
            range = line;
        }
        std::fclose(f);
    }
    while (!range.empty() && (range.back() == '\n' || range.back() == '\t')) {
        range.pop_back();
    }
    for (char& c : range) {
        if (c == '\t') {
            c = ' ';
        }
    }
    return range;
}

// The raw socket opened at start-up, before the capability was dropped. One
// user holds it at a time: two users of one socket would take each other's
// replies from its single queue.
struct ReservedSocket {
    std::mutex lock;
    int fd = -1;
    bool lent = false;
};

ReservedSocket& reserved()
{
    static ReservedSocket socket;
    return socket;
}

bool borrowReserved(IcmpSocket* socket)
{
    ReservedSocket& reserve = reserved();
    const std::lock_guard<std::mutex> hold(reserve.lock);
    if (reserve.fd < 0 || reserve.lent) {
        return false;
    }
    reserve.lent = true;
    socket->fd = reserve.fd;
    socket->kind = IcmpSocketKind::Raw;
    return true;
}

// Replies still queued for the last user would only take room from the next.
void drainQueue(int fd)
{
    char buffer[2048];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
}

bool returnReserved(int fd)
{
    ReservedSocket& reserve = reserved();
    const std::lock_guard<std::mutex> hold(reserve.lock);
    if (reserve.fd < 0 || fd != reserve.fd) {
        return false;
    }
    drainQueue(fd);
    reserve.lent = false;
    return true;
}

}  // namespace

void reserveIcmpSocket()
{
    ReservedSocket& reserve = reserved();
    const std::lock_guard<std::mutex> hold(reserve.lock);
    if (reserve.fd < 0) {
        reserve.fd = activeProbeSystem().openSocket(SOCK_RAW);
    }
}

int reservedIcmpSocketFd()
{
    ReservedSocket& reserve = reserved();
    const std::lock_guard<std::mutex> hold(reserve.lock);
    return reserve.fd;
}

void closeReservedIcmpSocket()
{
    ReservedSocket& reserve = reserved();
    const std::lock_guard<std::mutex> hold(reserve.lock);
    if (reserve.fd >= 0) {
        ::close(reserve.fd);
    }
    reserve.fd = -1;
    reserve.lent = false;
}

// A raw socket needs CAP_NET_RAW; Linux also offers an ICMP datagram socket
// to the groups in net.ipv4.ping_group_range. Try the raw one first, because
// only it lets us check every header of a reply; fall back only when the
// kernel refused the right, since any other failure (no descriptors, no
// memory) would hit the datagram socket as well.
IcmpSocket openIcmpSocket()
{
    ProbeSystem& system = activeProbeSystem();
    IcmpSocket socket;
    if (borrowReserved(&socket)) {
        return socket;
    }
    socket.fd = system.openSocket(SOCK_RAW);
    if (socket.fd >= 0) {
        return socket;
    }
    socket.rawError = errno;
    if (!isRefusal(socket.rawError)) {
        return socket;
    }
    socket.fd = system.openSocket(SOCK_DGRAM);
    if (socket.fd < 0) {
        socket.datagramError = errno;
        return socket;
    }
    socket.kind = IcmpSocketKind::Datagram;
    // Without the IP header the TTL comes only as ancillary data; a probe
    // without it still works and reports TTL 0.
    system.setOption(socket.fd, IPPROTO_IP, IP_RECVTTL, 1);
    return socket;
}

void closeIcmpSocket(IcmpSocket* socket)
{
    if (socket->fd >= 0 && !returnReserved(socket->fd)) {
        activeProbeSystem().closeSocket(socket->fd);
    }
    socket->fd = -1;
}

// The program the user runs, as the setcap advice must name it.
std::string thisProgram()
{
    char path[4096];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string("velmora");
}

// What is missing and how to grant it, in commands the user can paste: the
// capability for this very program, or a ping_group_range that takes in the
// user's own group (and nobody else's).
std::string describeSocketFailure(const IcmpSocket& socket)
{
    if (socket.fd >= 0) {
        return {};
    }
    if (!isRefusal(socket.rawError)) {
        return std::string("no ICMP socket could be opened: ") + std::strerror(socket.rawError);
    }
    std::string why = std::string("a raw ICMP socket was refused (") + std::strerror(socket.rawError) +
                      "); as root, grant this program the right with `setcap cap_net_raw+ep " + thisProgram() + "`";
    if (datagramUnsupported(socket.datagramError)) {
        return why + "; this kernel offers no ICMP datagram sockets";
    }
    why += "; the ICMP datagram socket was refused too (" + std::string(std::strerror(socket.datagramError)) + ")";
    if (isRefusal(socket.datagramError)) {
        const std::string group = std::to_string(getegid());
        why += ": group " + group + " is outside net.ipv4.ping_group_range (" + pingGroupRange() +
               "); or, as root, let that group ping with `sysctl -w net.ipv4.ping_group_range=\"" + group + " " +
               group + "\"`";
    }
    return why;
}

bool canSendIcmp(std::string* why)
{
    if (proberChannel() >= 0) {
        return checkThroughProber(why);
    }
    IcmpSocket socket = openIcmpSocket();
    const bool ok = socket.fd >= 0;
    if (why) {
        *why = describeSocketFailure(socket);
    }
    closeIcmpSocket(&socket);
    return ok;
}

bool kernelEchoIdentifier(const IcmpSocket& socket, uint16_t* identifier)
{
    uint16_t port = 0;
    if (socket.kind != IcmpSocketKind::Datagram || activeProbeSystem().localPort(socket.fd, &port) != 0) {
        return false;
    }
    uint8_t wire[2];
    std::memcpy(wire, &port, sizeof wire);
    *identifier = readLe16(wire);
    return true;
}

int configureEchoSocket(int fd, IcmpSocketKind kind)
{
    ProbeSystem& system = activeProbeSystem();
    if (kind == IcmpSocketKind::Raw) {
        // A raw socket is handed a copy of every ICMP datagram the machine
        // receives; the kernel drops those we never look at before they take
        // room in our buffer.
        icmp_filter filter{};
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                        (1u << ICMP_PARAMETERPROB));
        system.setOptionBytes(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        // Without it an ICMP error about one request is only a bare errno on
        // the next call; with it the error queue says which request it was.
        system.setOption(fd, IPPROTO_IP, IP_RECVERR, 1);
    }
    system.setOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    system.setOption(fd, SOL_SOCKET, SO_RXQ_OVFL, 1);
    if (system.setOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, kWantedReceiveBuffer) != 0) {
        system.setOption(fd, SOL_SOCKET, SO_RCVBUF, kWantedReceiveBuffer);
    }
    int granted = 0;
    if (system.getOption(fd, SOL_SOCKET, SO_RCVBUF, &granted) != 0 || granted <= 0) {
        granted = kDefaultReceiveBuffer;
    }
    return granted;
}

int openEchoDatagramSocket(int* granted)
{
    ProbeSystem& system = activeProbeSystem();
    const int fd = system.openSocket(SOCK_DGRAM);
    if (fd >= 0) {
        system.setOption(fd, IPPROTO_IP, IP_RECVTTL, 1);
        *granted = configureEchoSocket(fd, IcmpSocketKind::Datagram);
    }
    return fd;
}

// See icmp_err_convert in the kernel: the errno each ICMP error becomes.
bool isIcmpErrorSignal(int error)
{
    switch (error) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case ECONNREFUSED:
    case EMSGSIZE:
    case EOPNOTSUPP:
    case EACCES:
    case EPROTO:
    case ENOPROTOOPT:
        return true;
    default:
        return false;
    }
}

void takeQueuedIcmpErrors(int fd, size_t limit, const std::function<void(const ProbeSystem::QueuedError&)>& onError)
{
    ProbeSystem& system = activeProbeSystem();
    uint8_t buffer[kQueuedErrorCapacity];
    for (size_t n = 0; n < limit; ++n) {
        ProbeSystem::QueuedError error;
        error.data = buffer;
        error.capacity = sizeof buffer;
        if (system.receiveError(fd, &error) < 0) {
            return;
        }
        // Other origins (local errors, timestamps) say nothing of a host.
        if (error.origin == SO_EE_ORIGIN_ICMP) {
            onError(error);
        }
    }
}
