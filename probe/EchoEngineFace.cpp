/*
 * Keeps no state but the backend pointer: each public call hands its arguments straight to that
 * backend and returns its answer, so the order of calls (open, add, run, cancel, trim) and their
 * rules are whatever that backend keeps.
 */
#include "probe/EchoBackend.h"
#include "probe/EchoEngine.h"

// The engine's face, the same on every platform: each call goes to the
// backend the platform's makeBackend chose.

EchoEngine::EchoEngine(EchoSettings settings) : m_backend(makeBackend(std::move(settings))) {}

// Defined here rather than in the header, because the header only declares EchoBackend and
// unique_ptr needs its complete type to destroy the backend.
EchoEngine::~EchoEngine() = default;

bool EchoEngine::open(std::string* why)
{
    return m_backend->open(why);
}

void EchoEngine::add(uint64_t key, const std::string& text)
{
    m_backend->add(key, text);
}

size_t EchoEngine::undecided() const
{
    return m_backend->undecided();
}

size_t EchoEngine::waiting() const
{
    return m_backend->waiting();
}

size_t EchoEngine::identifiers() const
{
    return m_backend->identifiers();
}

double EchoEngine::rate() const
{
    return m_backend->rate();
}

void EchoEngine::run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided)
{
    m_backend->run(maxWait, decided);
}

void EchoEngine::cancel(std::vector<EchoVerdict>* decided)
{
    m_backend->cancel(decided);
}

void EchoEngine::trim()
{
    m_backend->trim();
}
