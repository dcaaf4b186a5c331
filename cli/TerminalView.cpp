#include "TerminalView.h"

#include "PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carriage return, then erase to the end of the line.
constexpr char kClearLine[] = "\r\033[K";

}  // namespace

TerminalView::TerminalView(bool updatingLine, bool quiet)
    : m_updatingLine(updatingLine && !quiet), m_quiet(quiet)
{
}

TerminalView::~TerminalView()
{
    StopStdoutRelay();
}

void TerminalView::WriteErr(const std::string& text)
{
    std::fflush(stderr);
    // A closed terminal must not stop the sweep, so output errors are ignored.
    (void)WriteAll(STDERR_FILENO, text);
}

void TerminalView::ClearLineLocked()
{
    if (m_lineDrawn)
        WriteErr(kClearLine);
    m_lineDrawn = false;
}

void TerminalView::SetStatusText(const std::string& text)
{
    if (m_quiet)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_updatingLine) {
        WriteErr(text + "\n");
        return;
    }
    m_status = text;
    WriteErr(kClearLine + text);
    m_lineDrawn = true;
}

void TerminalView::AddSheetName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sheetNames.push_back(name);
}

void TerminalView::EnableSelectButton(bool) {}

void TerminalView::EnableStartButton(bool) {}

void TerminalView::EnableSheetList(bool) {}

void TerminalView::ShowMessage(const std::string& text)
{
    if (m_quiet)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLineLocked();
    m_status.clear();
    WriteErr(text + "\n");
}

void TerminalView::CloseDialog()
{
    m_closed.store(true);
}

std::vector<std::string> TerminalView::SheetNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sheetNames;
}

void TerminalView::FinishLine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLineLocked();
    m_status.clear();
}

void TerminalView::StartStdoutRelay()
{
    if (!m_updatingLine || m_relay.joinable() || !::isatty(STDOUT_FILENO))
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::fflush(stdout);
    m_realStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_realStdout < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (m_realStdout >= 0)
            ::close(m_realStdout);
        m_realStdout = -1;
        return;
    }
    ::close(fds[1]);
    // A pipe would make stdio buffer whole blocks; keep the probe's lines live.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    m_relay = std::thread(&TerminalView::RelayLoop, this, fds[0]);
}

void TerminalView::StopStdoutRelay()
{
    if (!m_relay.joinable())
        return;
    std::fflush(stdout);
    // Putting the terminal back on descriptor 1 closes the pipe's only writer,
    // so the relay reads the end of the stream and returns.
    ::dup2(m_realStdout, STDOUT_FILENO);
    m_relay.join();
    ::close(m_realStdout);
    m_realStdout = -1;
}

void TerminalView::RelayLoop(int readFd)
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            RelayLine(pending.substr(0, end + 1));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        RelayLine(pending + "\n");
    ::close(readFd);
}

void TerminalView::RelayLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLineLocked();
    (void)WriteAll(m_realStdout, line);
    if (!m_status.empty()) {
        WriteErr(kClearLine + m_status);
        m_lineDrawn = true;
    }
}
