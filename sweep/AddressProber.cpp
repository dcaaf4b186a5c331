#include "sweep/AddressProber.h"

#include "probe/EchoEngine.h"
#include "probe/Probe.h"

#include <thread>
#include <utility>

namespace {

// Addresses handed to the engine ahead of those it has started: enough that
// it never runs dry between two turns of the worker at the highest rate,
// few enough that a long sheet's cells stay in the queue.
constexpr size_t kEngineBacklog = 4096;

class EngineProber : public AddressProber {
public:
    explicit EngineProber(const EchoSettings& settings) : m_engine(settings)
    {
        // A socket refused here decides every address kPingNoSocket; the
        // front ends check the right before a sweep starts.
        m_engine.open();
    }

    bool hasRoom() const override { return m_engine.waiting() < kEngineBacklog; }

    void begin(uint64_t key, const std::string& text) override { m_engine.add(key, text); }

    void collect(std::chrono::milliseconds wait, std::vector<EchoVerdict>* verdicts) override
    {
        m_engine.run(wait, verdicts);
    }

    void cancel(std::vector<EchoVerdict>* verdicts) override { m_engine.cancel(verdicts); }

    void trim() override { m_engine.trim(); }

private:
    EchoEngine m_engine;
};

// Probes the address it is handed there and then, so nothing else is in
// flight meanwhile.
class OneAtATimeProber : public AddressProber {
public:
    OneAtATimeProber(PingFunction ping, const EchoSettings& settings, const std::atomic<bool>* cancel)
        : m_ping(std::move(ping)), m_warmUp(settings.warmUp), m_log(settings.log), m_cancel(cancel)
    {}

    bool hasRoom() const override { return !m_pending; }

    void begin(uint64_t key, const std::string& text) override
    {
        m_verdict = EchoVerdict();
        m_verdict.key = key;
        m_verdict.result = m_ping ? m_ping(text.c_str(), m_cancel)
                                  : PingHost(text.c_str(), m_cancel, &m_verdict.detail, m_warmUp, m_log);
        m_pending = true;
    }

    void collect(std::chrono::milliseconds wait, std::vector<EchoVerdict>* verdicts) override
    {
        if (!m_pending) {
            std::this_thread::sleep_for(wait);
            return;
        }
        verdicts->push_back(m_verdict);
        m_pending = false;
    }

    void cancel(std::vector<EchoVerdict>* verdicts) override { collect({}, verdicts); }

private:
    PingFunction m_ping;
    bool m_warmUp;
    ProbeLogSink m_log;
    const std::atomic<bool>* m_cancel;
    EchoVerdict m_verdict;
    bool m_pending = false;
};

}  // namespace

std::unique_ptr<AddressProber> makeAddressProber(const ProbeSettings& settings, const std::atomic<bool>* cancel)
{
    if (settings.oneAtATime || settings.ping) {
        return std::make_unique<OneAtATimeProber>(settings.ping, settings.echo, cancel);
    }
    return std::make_unique<EngineProber>(settings.echo);
}
