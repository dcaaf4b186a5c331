#include "cli/TerminalView.h"

#include "cli/PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carriage return, then erase to the end of the line.
constexpr char kClearLine[] = "\r\033[K";

}  // namespace

TerminalView::TerminalView(bool updatingLine, bool quiet) : m_updatingLine(updatingLine && !quiet), m_quiet(quiet) {}

TerminalView::~TerminalView()
{
    releaseStdout();
}

void TerminalView::writeErr(const std::string& text)
{
    std::fflush(stderr);
    // A closed terminal must not stop the sweep, so output errors are ignored.
    (void)writeAll(STDERR_FILENO, text);
}

void TerminalView::clearLineLocked()
{
    if (m_lineDrawn) {
        writeErr(kClearLine);
    }
    m_lineDrawn = false;
}

std::string terminalText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080..U+009F, CSI among them) as UTF-8 carries them.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) {
            const size_t length = c1 ? 2 : 1;
            for (size_t k = 0; k < length; ++k) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i + k]));
                out += escaped;
            }
            i += length - 1;
            continue;
        }
        out += text[i];
    }
    return out;
}

void TerminalView::SetStatusText(const std::string& shown)
{
    const std::string text = terminalText(shown);
    if (m_quiet) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_updatingLine) {
        writeErr(text + "\n");
        return;
    }
    m_status = text;
    writeErr(kClearLine + text);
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

// The dialog's sentence ("操作完成，程序将关闭", "打开Excel文件失败") is not
// printed: the command's own English line says the same, and says it in the
// terminal's language. The progress line is done with, though.
void TerminalView::ShowMessage(const std::string&)
{
    finishLine();
}

void TerminalView::CloseDialog()
{
    m_closed.store(true);
}

std::vector<std::string> TerminalView::sheetNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sheetNames;
}

void TerminalView::finishLine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearLineLocked();
    m_status.clear();
}

void TerminalView::captureStdout(Output output)
{
    if (m_realStdout >= 0) {
        return;
    }
    m_output = m_quiet ? Output::Nothing : output;
    if (m_output != Output::ProbeLines) {
        std::fflush(stdout);
        m_realStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_realStdout >= 0 && null >= 0) {
            ::dup2(null, STDOUT_FILENO);
        }
        if (null >= 0) {
            ::close(null);
        }
        return;
    }
    if (!m_updatingLine || !::isatty(STDOUT_FILENO)) {
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::fflush(stdout);
    m_realStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_realStdout < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (m_realStdout >= 0) {
            ::close(m_realStdout);
        }
        m_realStdout = -1;
        return;
    }
    ::close(fds[1]);
    // A pipe would make stdio buffer whole blocks; keep the probe's lines live.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    m_relay = std::thread(&TerminalView::relayLoop, this, fds[0]);
}

void TerminalView::releaseStdout()
{
    if (m_realStdout < 0) {
        return;
    }
    std::fflush(stdout);
    // Putting the terminal back on descriptor 1 closes the relay's pipe's
    // only writer, so the relay reads the end of the stream and returns.
    ::dup2(m_realStdout, STDOUT_FILENO);
    if (m_relay.joinable()) {
        m_relay.join();
    }
    ::close(m_realStdout);
    m_realStdout = -1;
}

void TerminalView::printAddressLine(const std::string& line)
{
    if (m_output != Output::AddressLines) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    writeAboveLocked(terminalText(line) + "\n");
}

void TerminalView::relayLoop(int readFd)
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            relayLine(pending.substr(0, end + 1));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) {
        relayLine(pending + "\n");
    }
    ::close(readFd);
}

void TerminalView::relayLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    writeAboveLocked(terminalText(line));
}

void TerminalView::writeAboveLocked(const std::string& line)
{
    clearLineLocked();
    // A reader that went away must not stop the sweep.
    (void)writeAll(m_realStdout >= 0 ? m_realStdout : STDOUT_FILENO, line);
    if (!m_status.empty()) {
        writeErr(kClearLine + m_status);
        m_lineDrawn = true;
    }
}
