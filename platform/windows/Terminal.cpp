// The console on Windows: text goes to it as UTF-16 (WriteConsoleW), so
// Chinese sheet names and messages show whatever the console's code page;
// a pipe or a file gets the UTF-8 bytes, as on Linux.

#include "platform/Terminal.h"

#include "platform/windows/WideText.h"

#include <algorithm>
#include <windows.h>

namespace platform {

namespace {

HANDLE handleOf(Stream stream)
{
    return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The updating progress line is drawn with "\r\033[K"; Windows 10's console
// reads such sequences only when asked to.
void readEscapeSequences(HANDLE handle)
{
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool writeConsole(HANDLE handle, const std::string& text)
{
    const std::wstring wide = windows::widen(text);
    size_t done = 0;
    while (done < wide.size()) {
        // Bounded pieces: old consoles refuse a single very large write.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool writeBytes(HANDLE handle, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + done, piece, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

void prepareConsole()
{
    // The C runtime's own output (printf) is bytes the console reads in its
    // output code page: UTF-8 from here on.
    SetConsoleOutputCP(CP_UTF8);
    for (const Stream stream : {Stream::Output, Stream::Error}) {
        if (isConsole(handleOf(stream))) {
            readEscapeSequences(handleOf(stream));
        }
    }
}

bool isJournalStream(Stream, const std::string&)
{
    return false;
}

bool isTerminal(Stream stream)
{
    return isConsole(handleOf(stream));
}

TerminalSize terminalSize(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handleOf(stream), &info)) {
        return {};
    }
    return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

bool writeText(Stream stream, const std::string& text)
{
    const HANDLE handle = handleOf(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    return isConsole(handle) ? writeConsole(handle, text) : writeBytes(handle, text);
}

}  // namespace platform
