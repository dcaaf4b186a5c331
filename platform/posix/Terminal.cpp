#include "platform/Terminal.h"

#include "platform/posix/SystemText.h"

#include <sys/ioctl.h>

namespace platform {

namespace {

int descriptorOf(Stream stream)
{
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void prepareConsole() {}

bool isTerminal(Stream stream)
{
    return ::isatty(descriptorOf(stream)) == 1;
}

TerminalSize terminalSize(Stream stream)
{
    winsize size{};
    if (!isTerminal(stream) || ::ioctl(descriptorOf(stream), TIOCGWINSZ, &size) != 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
}

bool writeText(Stream stream, const std::string& text)
{
    return posix::writeAll(descriptorOf(stream), text);
}

}  // namespace platform
