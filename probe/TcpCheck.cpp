#include "probe/TcpCheck.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait for answers lasts, so a cancel is seen in time.
constexpr int kCancelTickMs = 100;

// A lack that the connections under way end when they close: try again then.
bool isShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == EAGAIN;
}

// How a connection ended, by its error: none is an accepted connection, a
// refusal is the host's own reset; anything else (a time out, an ICMP error,
// no route) shows no host.
TcpAnswer answerOf(int error)
{
    if (error == 0) {
        return TcpAnswer::Accepted;
    }
    return error == ECONNREFUSED ? TcpAnswer::Refused : TcpAnswer::Silent;
}

bool isAnswer(TcpAnswer answer)
{
    return answer == TcpAnswer::Accepted || answer == TcpAnswer::Refused;
}

TcpAnswer answerOfConnection(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return TcpAnswer::Silent;
    }
    return answerOf(error);
}

struct Attempt {
    int fd = -1;  // -1 once closed
    size_t address = 0;
    size_t port = 0;  // index into the ports
    Clock::time_point deadline;
};

// Attempts are numbered address by address, port by port, so all the ports
// of one address go out together and it is done early.
class TcpChecker {
public:
    TcpChecker(const std::vector<uint32_t>& addresses, const TcpCheckSettings& settings,
               std::vector<TcpCheckResult>* results)
        : m_addresses(addresses), m_settings(settings), m_results(results),
          m_remaining(addresses.size(), settings.ports.size()),
          m_concurrency(static_cast<size_t>(std::max(settings.concurrency, 1)))
    {
        m_results->assign(addresses.size(), TcpCheckResult());
    }
    ~TcpChecker()
    {
        for (Attempt& attempt : m_underWay) {
            closeAttempt(&attempt);
        }
    }
    TcpChecker(const TcpChecker&) = delete;
    TcpChecker& operator=(const TcpChecker&) = delete;

    bool run(const std::atomic<bool>* cancel, std::string* why)
    {
        while (m_next < attemptCount() || !m_underWay.empty()) {
            if (cancel && cancel->load()) {
                return true;
            }
            if (!startAttempts(why)) {
                return false;
            }
            waitForAnswers();
        }
        return true;
    }

private:
    size_t attemptCount() const { return m_addresses.size() * m_settings.ports.size(); }

    bool startAttempts(std::string* why)
    {
        while (m_next < attemptCount() && m_underWay.size() < m_concurrency) {
            const size_t address = m_next / m_settings.ports.size();
            const size_t port = m_next % m_settings.ports.size();
            if (isAnswer((*m_results)[address].answer)) {
                ++m_next;
                continue;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return waitForShortage("socket", errno, why);
            }
            if (const int shortage = connectAttempt(fd, address, port); shortage != 0) {
                return waitForShortage("connect", shortage, why);
            }
            ++m_next;
        }
        return true;
    }

    // Starts the attempt, or ends it when connect decides at once (as it
    // can on this machine's own addresses). Returns EAGAIN when no local port
    // was free, having closed fd; 0 otherwise.
    int connectAttempt(int fd, size_t address, size_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_settings.ports[port]);
        to.sin_addr.s_addr = m_addresses[address];
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            ::close(fd);
            noteAnswer(address, port, TcpAnswer::Accepted);
            return 0;
        }
        const int error = errno;
        if (error == EINPROGRESS) {
            m_underWay.push_back({fd, address, port, Clock::now() + std::chrono::milliseconds(m_settings.waitMs)});
            return 0;
        }
        ::close(fd);
        if (error == EAGAIN) {
            return error;
        }
        noteAnswer(address, port, answerOf(error));
        return 0;
    }

    // A socket or port the system lacks now: the connections under way give
    // theirs back as they end. With none under way it is a failure.
    bool waitForShortage(const char* call, int error, std::string* why)
    {
        if (isShortage(error) && !m_underWay.empty()) {
            return true;
        }
        if (why) {
            *why = std::string(call) + ": " + std::strerror(error);
        }
        return false;
    }

    void waitForAnswers()
    {
        if (m_underWay.empty()) {
            return;
        }
        std::vector<pollfd> entries;
        entries.reserve(m_underWay.size());
        for (const Attempt& attempt : m_underWay) {
            entries.push_back({attempt.fd, POLLOUT, 0});
        }
        // A failed poll (a signal) leaves revents 0: the deadlines still hold.
        ::poll(entries.data(), entries.size(), pollTimeoutMs());
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < m_underWay.size(); ++i) {
            Attempt& attempt = m_underWay[i];
            if (attempt.fd < 0) {
                continue;  // its address answered on another port this round
            }
            if (entries[i].revents != 0) {
                const TcpAnswer answer = answerOfConnection(attempt.fd);
                closeAttempt(&attempt);
                noteAnswer(attempt.address, attempt.port, answer);
            } else if (now >= attempt.deadline) {
                closeAttempt(&attempt);
                noteAnswer(attempt.address, attempt.port, TcpAnswer::Silent);
            }
        }
        m_underWay.erase(
            std::remove_if(m_underWay.begin(), m_underWay.end(), [](const Attempt& a) { return a.fd < 0; }),
            m_underWay.end());
    }

    int pollTimeoutMs() const
    {
        const Clock::time_point now = Clock::now();
        Clock::time_point first = now + std::chrono::milliseconds(kCancelTickMs);
        for (const Attempt& attempt : m_underWay) {
            first = std::min(first, attempt.deadline);
        }
        // Rounded up, so a wait does not end just short of its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
        return static_cast<int>(std::max<decltype(left)>(left, 0));
    }

    // The first port that answers decides; the address's other connections
    // are closed, and its ports not tried yet are skipped.
    void noteAnswer(size_t address, size_t port, TcpAnswer answer)
    {
        TcpCheckResult& result = (*m_results)[address];
        --m_remaining[address];
        if (isAnswer(result.answer)) {
            return;
        }
        if (isAnswer(answer)) {
            result = {answer, m_settings.ports[port]};
            closeOthers(address);
        } else if (m_remaining[address] == 0) {
            result.answer = TcpAnswer::Silent;
        }
    }

    void closeOthers(size_t address)
    {
        for (Attempt& attempt : m_underWay) {
            if (attempt.address == address) {
                closeAttempt(&attempt);
            }
        }
    }

    static void closeAttempt(Attempt* attempt)
    {
        if (attempt->fd >= 0) {
            ::close(attempt->fd);
            attempt->fd = -1;
        }
    }

    const std::vector<uint32_t>& m_addresses;
    const TcpCheckSettings& m_settings;
    std::vector<TcpCheckResult>* m_results;
    std::vector<size_t> m_remaining;  // per address: attempts not ended yet
    const size_t m_concurrency;
    size_t m_next = 0;  // the next attempt to start
    std::vector<Attempt> m_underWay;
};

}  // namespace

bool tcpCheckAvailable(std::string*)
{
    return true;
}

bool checkTcpPorts(const std::vector<uint32_t>& addresses, const TcpCheckSettings& settings,
                   std::vector<TcpCheckResult>* results, const std::atomic<bool>* cancel, std::string* why)
{
    TcpChecker checker(addresses, settings, results);
    return checker.run(cancel, why);
}
