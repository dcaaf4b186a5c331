// The other process of the floor's tests, started by them through
// platform::runHook, so that what reaches a hook and what a second process
// sees of a lock are checked across a real process boundary.
//
//   velmora_floor_helper report ARG...      each argument, VELMORA_FLOOR_NAME
//                                           and standard input, in hex
//   velmora_floor_helper print TEXT         TEXT on standard error, then
//                                           whether standard output is a terminal
//   velmora_floor_helper sleep MS           its process id, then sleeps
//   velmora_floor_helper exit N             exits with status N
//   velmora_floor_helper trylock PATH       0 when it got the lock, 3 when
//                                           another process holds it, else 1
//   velmora_floor_helper lock-and-exit PATH takes the lock and ends without
//                                           letting it go
#include "platform/FileLock.h"
#include "platform/Processes.h"
#include "platform/Terminal.h"
#include "tests/platform/FloorTestSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int report(const std::vector<std::string>& args)
{
    std::string lines;
    for (size_t i = 2; i < args.size(); ++i) {
        lines += "arg " + hexOf(args[i]) + "\n";
    }
    lines += "env " + hexOf(environmentValue("VELMORA_FLOOR_NAME")) + "\n";
    lines += "in " + hexOf(readStandardInput()) + "\n";
    return platform::writeText(platform::Stream::Output, lines) ? 0 : 1;
}

int print(const std::string& text)
{
    platform::prepareConsole();
    const bool terminal = platform::isTerminal(platform::Stream::Output);
    const bool written = platform::writeText(platform::Stream::Error, text) &&
                         platform::writeText(platform::Stream::Output, terminal ? "\nterminal" : "\nno terminal");
    return written ? 0 : 1;
}

int sleepFor(const std::string& milliseconds)
{
    platform::writeText(platform::Stream::Output, "pid " + std::to_string(currentProcessId()) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(milliseconds)));
    return 0;
}

int tryLock(const std::string& path)
{
    platform::FileLock lock;
    const platform::LockResult result = lock.acquire(path);
    platform::writeText(platform::Stream::Output, result.message);
    switch (result.state) {
    case platform::LockState::Held:
        return 0;
    case platform::LockState::HeldElsewhere:
        return 3;
    case platform::LockState::Failed:
        break;
    }
    return 1;
}

int lockAndExit(const std::string& path)
{
    platform::FileLock lock;
    if (lock.acquire(path).state != platform::LockState::Held) {
        return 1;
    }
    // No destructor runs: only the kernel can let the lock go now.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = platform::programArguments(argc, argv);
    const std::string mode = args.size() > 1 ? args[1] : "";
    const std::string operand = args.size() > 2 ? args[2] : "";
    if (mode == "report") {
        return report(args);
    }
    if (mode == "print") {
        return print(operand);
    }
    if (mode == "sleep") {
        return sleepFor(operand);
    }
    if (mode == "exit") {
        return std::atoi(operand.c_str());
    }
    if (mode == "trylock") {
        return tryLock(operand);
    }
    if (mode == "lock-and-exit") {
        return lockAndExit(operand);
    }
    std::fprintf(stderr, "velmora_floor_helper: unknown mode '%s'\n", mode.c_str());
    return 2;
}
