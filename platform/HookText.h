#pragma once

#include "platform/Processes.h"

#include <chrono>
#include <string>

// Words every platform's hook runner says alike, so that a journal or a
// script reads the same outcome from either.
namespace platform {

// "10 minutes", "1 minute", "1500 ms".
inline std::string limitText(std::chrono::milliseconds limit)
{
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit);
    if (minutes == limit) {
        return std::to_string(minutes.count()) + (minutes.count() == 1 ? " minute" : " minutes");
    }
    return std::to_string(limit.count()) + " ms";
}

inline std::string timedOutText(std::chrono::milliseconds limit)
{
    return "ran longer than " + limitText(limit) + " and was ended";
}

constexpr char kStoppedText[] = "was ended by a stop request";

inline HookOutcome notStarted(const std::string& why)
{
    HookOutcome outcome;
    outcome.problem = "could not be started: " + why;
    return outcome;
}

}  // namespace platform
