#pragma once

#include "probe/EchoBackend.h"
#include "probe/EchoSettings.h"
#include "probe/ProberProtocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// Inside the probe: the program's side of its prober. The echo engine,
// PingHost and canSendIcmp turn to these once the program has started a
// prober (Prober.h); the rest of the program sees no difference.

// The program's end of the channel to its prober; -1 when it has none (a
// test, a benchmark, or the prober itself).
int proberChannel();
void setProberChannel(int fd);

// PingHost, asked of the prober.
int pingThroughProber(const char* text, const std::atomic<bool>* cancel, ProbeDetail* detail, bool warmUp,
                      const ProbeLogSink& log);
// canSendIcmp, asked of the prober.
bool checkThroughProber(std::string* why);

// The echo engine's face over the prober's engine: each call is one
// exchange on the channel (adds are sent in batches before the next run).
class RemoteEchoEngine : public EchoBackend {
public:
    explicit RemoteEchoEngine(EchoSettings settings);
    ~RemoteEchoEngine() override;
    RemoteEchoEngine(const RemoteEchoEngine&) = delete;
    RemoteEchoEngine& operator=(const RemoteEchoEngine&) = delete;

    bool open(std::string* why) override;
    void add(uint64_t key, const std::string& text) override;
    size_t undecided() const override;
    size_t waiting() const override;
    size_t identifiers() const override;
    double rate() const override;
    void run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided) override;
    void cancel(std::vector<EchoVerdict>* decided) override;
    void trim() override;

private:
    bool flushAdds();
    void takeVerdicts(prober::Kind request, int64_t maxWaitNs, std::vector<EchoVerdict>* decided);
    void deliver(const prober::RemoteVerdict& remote, std::vector<EchoVerdict>* decided);
    void lostProber(int error, std::vector<EchoVerdict>* decided);

    EchoSettings m_settings;
    bool m_opened = false;
    bool m_lost = false;
    std::vector<prober::AddRequest> m_pendingAdds;
    std::unordered_set<uint64_t> m_undecided;  // keys handed over and not decided
    std::vector<EchoVerdict> m_early;          // decided here: texts that name no probeable host
    size_t m_waiting = 0;                      // as of the last reply
    size_t m_addedSinceReply = 0;
    size_t m_identifiers = 0;
    double m_rate = 0;
};
