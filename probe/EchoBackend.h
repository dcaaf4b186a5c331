#pragma once

#include "probe/Probe.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Inside the probe: what stands behind the echo engine's face (EchoEngine.h
// says what each call does): the engine itself, in the process that holds
// the socket, or its stand-in that asks the prober.
class EchoBackend {
public:
    virtual ~EchoBackend() = default;
    virtual bool open(std::string* why) = 0;
    virtual void add(uint64_t key, const std::string& text) = 0;
    virtual size_t undecided() const = 0;
    virtual size_t waiting() const = 0;
    virtual size_t identifiers() const = 0;
    virtual double rate() const = 0;
    virtual void run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided) = 0;
    virtual void cancel(std::vector<EchoVerdict>* decided) = 0;
    virtual void trim() = 0;
};
