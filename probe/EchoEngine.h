#pragma once

#include "probe/EchoSettings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EchoBackend;

// Probes many addresses at once, each by the rule of PingHost: three
// requests one after another, each answered within 5 s and in at most
// 1000 ms, the first failure deciding. With warmUp, each address first gets
// one request that decides nothing (see kWarmUpGap in the source). Each
// address's lines ("Pinging ...", "Reply from ...", "Request time out") go
// to the settings' log together when it is decided. Not thread-safe: one
// thread adds and runs.
class EchoEngine {
public:
    explicit EchoEngine(EchoSettings settings = {});
    ~EchoEngine();
    EchoEngine(const EchoEngine&) = delete;
    EchoEngine& operator=(const EchoEngine&) = delete;

    // Opens the socket (and, for fast rates, the further sockets or echo
    // identifiers they need). False when ICMP cannot be sent (why says how
    // to grant the right); every address is then decided kPingNoSocket.
    bool open(std::string* why = nullptr);

    // Queues a text that IsIpv4Text accepted; its verdict comes out of run
    // under key.
    void add(uint64_t key, const std::string& text);

    // Addresses added and not decided yet.
    size_t undecided() const;
    // Addresses added and not started yet.
    size_t waiting() const;
    // Echo identifiers in use, each with its own 65,536 sequence numbers.
    size_t identifiers() const;
    // Requests per second in force: the asked rate, lowered to what the
    // socket's receive buffer holds and after the socket dropped replies.
    double rate() const;

    // Sends what is due, reads replies and ends attempts whose time is up,
    // for at most maxWait; returns early once something was decided.
    void run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided);

    // Ends every probe at once: each undecided address is decided
    // kPingTimedOut, with nothing printed.
    void cancel(std::vector<EchoVerdict>* decided);

    // With nothing undecided, gives back the memory the probes took (a few
    // hundred bytes for each address that was in flight at once). The
    // sequence numbers stay reserved.
    void trim();

private:
    // The sockets, the lanes and the queues (Private), or where a prober
    // holds the socket the stand-in that asks it, kept out of this header: a
    // front end that includes it sees nothing of the probe's inside.
    class Private;
    // The platform's own: the engine here or the prober's stand-in on
    // Linux, the system's ICMP service on Windows.
    static std::unique_ptr<EchoBackend> makeBackend(EchoSettings settings);
    std::unique_ptr<EchoBackend> m_backend;
};
