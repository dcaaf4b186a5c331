// Stop requests on Windows: the console's control events, caught by a
// handler that only sets an event, so the program stops where it waits for
// one, as SIGINT, SIGTERM and SIGHUP are taken on Linux.

#include "platform/StopRequests.h"

#include "platform/windows/StopEvent.h"

#include <windows.h>

namespace windows {

void* stopRequestEvent()
{
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

}  // namespace windows

namespace {

// How long a closed console, a logoff or a shutdown lets the program stop in
// order: the system ends the process once the handler returns, and after
// about 5 s whatever it does.
constexpr DWORD kClosingGraceMs = 4500;

BOOL WINAPI onConsoleControl(DWORD event)
{
    SetEvent(windows::stopRequestEvent());
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE;
    default:
        // The console is going: the handler runs on a thread of its own, so
        // holding it here gives the program's own stop those seconds; the
        // program ends the process itself once it is done.
        Sleep(kClosingGraceMs);
        return TRUE;
    }
}

}  // namespace

namespace platform {

void catchStopRequests()
{
    windows::stopRequestEvent();
    // A parent that started this program in a new process group turned
    // Ctrl+C off for it; the user's Ctrl+C must stop a sweep all the same.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool waitForStopRequest(std::chrono::milliseconds timeout)
{
    const DWORD wait = static_cast<DWORD>(timeout.count() < 0 ? 0 : timeout.count());
    return WaitForSingleObject(windows::stopRequestEvent(), wait) == WAIT_OBJECT_0;
}

}  // namespace platform
