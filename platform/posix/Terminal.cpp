/*
 * Reports on the program's standard output or standard error through its descriptor: whether it is
 * a terminal, whether it matches a given "device:inode" text, its window size, and writes text to
 * it.
 */
#include "platform/Terminal.h"

#include "platform/posix/SystemText.h"

#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace platform {

namespace {

int descriptorOf(Stream stream)
{
    // Any stream other than Output means standard error.
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void prepareConsole() {}

bool isTerminal(Stream stream)
{
    return ::isatty(descriptorOf(stream)) == 1;
}

bool isJournalStream(Stream stream, const std::string& deviceAndInode)
{
    struct stat info {};
    if (::fstat(descriptorOf(stream), &info) != 0) {
        return false;
    }
    // Decimal device, colon, inode: st_dev 2049 and st_ino 131 match only "2049:131".
    return deviceAndInode == std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                                 std::to_string(static_cast<unsigned long long>(info.st_ino));
}

TerminalSize terminalSize(Stream stream)
{
    winsize size{};
    if (!isTerminal(stream) || ::ioctl(descriptorOf(stream), TIOCGWINSZ, &size) != 0) {
        // An empty TerminalSize when the stream is no terminal or the size query fails.
        return {};
    }
    return {size.ws_col, size.ws_row};
}

bool writeText(Stream stream, const std::string& text)
{
    return posix::writeAll(descriptorOf(stream), text);
}

}  // namespace platform
