#include "tests/platform/FloorTestSystem.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <unistd.h>

std::string helperCommand()
{
    return std::string("'") + VELMORA_FLOOR_HELPER + "'";
}

int currentProcessId()
{
    return static_cast<int>(::getpid());
}

namespace {

// A process whose parent was killed is reaped by whoever adopts it; a
// container's first process may never reap it, so a zombie counts as ended.
bool ended(int pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

bool processEndsWithin(int pid, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<StopKind> stopKinds()
{
    return {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
}

bool raiseStopRequest(const StopKind& kind, std::string* why)
{
    // To the process, not the thread: any thread that has it unblocked, or a
    // wait that takes it, gets it, as a terminal's signal is delivered.
    if (::kill(::getpid(), kind.code) != 0) {
        *why = std::string("kill: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool shellHasFault(const char*)
{
    return false;  // /bin/sh reads "$@" as exactly its words
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string readStandardInput()
{
    return std::string((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
}

void makeFolders(const std::string& path)
{
    std::filesystem::create_directories(path);
}

void writeWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
