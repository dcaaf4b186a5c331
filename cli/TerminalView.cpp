#include "cli/TerminalView.h"

#include "cli/JournalLines.h"
#include "cli/Utf8Text.h"
#include "platform/Terminal.h"

#include <cstdio>

namespace {

// Carriage return, then erase to the end of the line.
constexpr char kClearLine[] = "\r\033[K";

}  // namespace

TerminalView::TerminalView(bool updatingLine, bool quiet, bool plainProgress)
    : m_updatingLine(updatingLine && !quiet), m_quiet(quiet), m_plainProgress(plainProgress && !quiet)
{}

void TerminalView::writeErr(const std::string& text)
{
    std::fflush(stderr);
    // A closed terminal must not stop the sweep, so output errors are ignored.
    (void)platform::writeText(platform::Stream::Error, text);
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
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A byte that is no part of UTF-8 is shown by its value (length 0),
        // so the name can be told exactly and the terminal is not left
        // guessing.
        const size_t length = utf8SequenceLength(text, i);
        // C1 controls (U+0080..U+009F, CSI among them) as UTF-8 carries them.
        const bool c1 = byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1 || length == 0) {
            const size_t shown = c1 ? 2 : 1;
            for (size_t k = 0; k < shown; ++k) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i + k]));
                out += escaped;
            }
            i += shown;
            continue;
        }
        out.append(text, i, length);
        i += length;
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
        if (m_plainProgress) {
            writeErr(text + "\n");
        }
        return;
    }
    m_status = text;
    writeErr(kClearLine + text);
    m_lineDrawn = true;
}

// The command chooses its sheets from the workbook it opened itself: a
// sweep it runs offers none.
void TerminalView::AddSheetName(const std::string&) {}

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

void TerminalView::finishLine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearLineLocked();
    m_status.clear();
}

ProbeLogSink TerminalView::selectOutput(Output output)
{
    m_output = m_quiet ? Output::Nothing : output;
    // Lines written to the descriptor itself must come after what stdio
    // still holds.
    std::fflush(stdout);
    if (m_output != Output::ProbeLines) {
        return [](const std::string&) {};
    }
    if (!m_updatingLine || !platform::isTerminal(platform::Stream::Output)) {
        return {};
    }
    return [this](const std::string& lines) {
        std::lock_guard<std::mutex> lock(m_mutex);
        writeAboveLocked(terminalText(lines));
    };
}

void TerminalView::printAddressLine(const std::string& line)
{
    if (m_output != Output::AddressLines) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    writeAboveLocked(journalText(LinePriority::Info, terminalText(line) + "\n"));
}

void TerminalView::writeAboveLocked(const std::string& line)
{
    clearLineLocked();
    // A reader that went away must not stop the sweep.
    (void)platform::writeText(platform::Stream::Output, line);
    if (!m_status.empty()) {
        writeErr(kClearLine + m_status);
        m_lineDrawn = true;
    }
}
