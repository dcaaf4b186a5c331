// tests/platform/FloorTestSystem.h on Windows.

#include "tests/platform/FloorTestSystem.h"

#include "platform/windows/WidePath.h"
#include "platform/windows/WideText.h"

#include <cstdio>
#include <cstring>
#include <io.h>
#include <windows.h>

std::string helperCommand()
{
    // Beside the test program: the build puts both in one folder.
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return "\"" + windows::narrow(folder) + "velmora_floor_helper.exe\"";
}

int currentProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

bool processEndsWithin(int pid, std::chrono::milliseconds timeout)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
    }
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

namespace {

// GenerateConsoleCtrlEvent reaches the processes of a console: one run
// from a pipe (as under the test runner) has none until it makes one.
bool ensureConsole(std::string* why)
{
    if (GetConsoleCP() != 0 || AllocConsole()) {
        return true;
    }
    *why = "no console to raise a control event in: " + windows::systemMessage(GetLastError());
    return false;
}

}  // namespace

std::vector<StopKind> stopKinds()
{
    // A console's close, logoff and shutdown events cannot be raised by a
    // program; they take the same handler's path.
    return {{"Ctrl+C", CTRL_C_EVENT}, {"Ctrl+Break", CTRL_BREAK_EVENT}};
}

bool raiseStopRequest(const StopKind& kind, std::string* why)
{
    if (!ensureConsole(why)) {
        return false;
    }
    // Group 0: every process of this console, this one among them.
    if (!GenerateConsoleCtrlEvent(static_cast<DWORD>(kind.code), 0)) {
        *why = "GenerateConsoleCtrlEvent: " + windows::systemMessage(GetLastError());
        return false;
    }
    return true;
}

bool shellHasFault(const char* fault)
{
    // Wine's ntdll says so by an export of its own.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine && std::strcmp(fault, kCmdReadsPercents) == 0;
}

std::string environmentValue(const char* name)
{
    const std::wstring wide = windows::widen(name);
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        return "";
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
    return windows::narrow(value);
}

std::string readStandardInput()
{
    std::string all;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        all.append(buffer, read);
    }
    return all;
}

void makeFolders(const std::string& path)
{
    // Folder by folder, through \\?\ names: the C++ library's own would stop
    // at MAX_PATH.
    for (size_t cut = path.find_first_of("\\/", 3);; cut = path.find_first_of("\\/", cut + 1)) {
        CreateDirectoryW(windows::widePath(path.substr(0, cut)).c_str(), nullptr);
        if (cut == std::string::npos) {
            break;
        }
    }
}

void writeWholeFile(const std::string& path, const std::string& text)
{
    HANDLE file = CreateFileW(windows::widePath(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}
