// The hook on Windows: cmd.exe /c with the command line quoted so that no
// argument is read by cmd, in a job object that holds whatever it starts;
// its output comes through a pipe this program reads overlapped, so one wait
// covers the hook's end, a stop request and the time limit, as poll does on
// Linux.

#include "platform/Processes.h"

#include "platform/HookText.h"
#include "platform/windows/StopEvent.h"
#include "platform/windows/WideText.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(windows::narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

namespace {

// One argument as the C runtime and CommandLineToArgvW read it back: in
// quotes, a quote as \", and backslashes doubled only where a quote follows
// them.
std::wstring quotedArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// cmd.exe reads ( ) % ! ^ " < > & | itself, before the program sees its
// command line. A caret before each makes it a plain character to cmd, and
// since every quote is escaped too, cmd never enters a quoted stretch in
// which carets would stay.
std::wstring escapedForCmd(const std::wstring& text)
{
    std::wstring escaped;
    for (const wchar_t c : text) {
        if (std::wcschr(L"()%!^\"<>&|", c) != nullptr) {
            escaped += L'^';
        }
        escaped += c;
    }
    return escaped;
}

// cmd.exe /d (no AutoRun commands of the registry) /v:off (no !VAR!) /s /c
// "COMMAND ARGUMENTS": with /s cmd takes away the outer quotes and reads
// the rest as the administrator's command line.
std::wstring commandLineFor(const HookRequest& request)
{
    std::wstring line = L"cmd.exe /d /v:off /s /c \"" + windows::widen(request.command);
    for (const std::string& argument : request.arguments) {
        line += L" " + escapedForCmd(quotedArgument(windows::widen(argument)));
    }
    return line + L"\"";
}

// The system's own cmd.exe, never one found in the current folder or PATH.
std::wstring systemShell()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length) + L"\\cmd.exe";
}

std::wstring upper(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

// "NAME=" of an entry; names are not case-sensitive on Windows. The
// entries of the drives' current folders ("=C:=C:\\...") keep their name.
std::wstring nameOf(const std::wstring& entry)
{
    return upper(entry.substr(0, entry.find(L'=', 1) + 1));
}

// This program's environment with the variables set, as the block
// CreateProcessW takes: entries ending in a nul, and one more at the end.
std::wstring environmentBlock(const std::vector<std::string>& variables)
{
    std::vector<std::wstring> added;
    for (const std::string& variable : variables) {
        added.push_back(windows::widen(variable));
    }
    std::wstring block;
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        const bool replaced = std::any_of(
            added.begin(), added.end(), [&](const std::wstring& variable) { return nameOf(variable) == nameOf(text); });
        if (!replaced) {
            block += text + L'\0';
        }
    }
    FreeEnvironmentStringsW(inherited);
    for (const std::wstring& variable : added) {
        block += variable + L'\0';
    }
    return block + L'\0';
}

// Closes the handles it holds when it goes.
struct Handles {
    std::vector<HANDLE> held;
    ~Handles()
    {
        for (HANDLE handle : held) {
            CloseHandle(handle);
        }
    }
    HANDLE add(HANDLE handle)
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            held.push_back(handle);
        }
        return handle;
    }
    void close(HANDLE handle)
    {
        held.erase(std::remove(held.begin(), held.end(), handle), held.end());
        CloseHandle(handle);
    }
};

SECURITY_ATTRIBUTES inheritable()
{
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// A temporary file holding the input, gone once the last handle to it
// closes: the command reads it as it would a pipe, and may take its time.
HANDLE inputFile(const std::string& input, std::string* why)
{
    static std::atomic<unsigned> made{0};
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    const std::wstring path = std::wstring(folder, length) + L"velmora-hook-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(++made) + L".tmp";
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              &attributes, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "a temporary file in " + windows::narrow(folder) + ": " + windows::systemMessage(GetLastError());
        return file;
    }
    DWORD written = 0;
    if ((!input.empty() && !WriteFile(file, input.data(), static_cast<DWORD>(input.size()), &written, nullptr)) ||
        SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        *why = "writing its input to a temporary file: " + windows::systemMessage(GetLastError());
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// A pipe whose reading end this program waits on overlapped (anonymous
// pipes cannot be) and whose writing end, inheritable, the command writes.
bool outputPipe(HANDLE* reading, HANDLE* writing, std::string* why)
{
    static std::atomic<unsigned> made{0};
    const std::wstring name = L"\\\\.\\pipe\\velmora-hook-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++made) + L"-" + std::to_wstring(GetTickCount64());
    *reading = CreateNamedPipeW(name.c_str(),
                                PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
    if (*reading == INVALID_HANDLE_VALUE) {
        *why = "a pipe: " + windows::systemMessage(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes = inheritable();
    *writing = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*writing == INVALID_HANDLE_VALUE) {
        *why = "a pipe: " + windows::systemMessage(GetLastError());
        CloseHandle(*reading);
        return false;
    }
    return true;
}

bool haveConsole()
{
    return GetConsoleCP() != 0;
}

// Starts cmd.exe suspended, puts it in the job, then lets it run: nothing
// it starts can come before it is in the job. It inherits exactly its
// standard handles (the handle list), never the ICMP service's or a
// workbook's. In a process group of its own, the user's Ctrl+C reaches this
// program alone, which ends the hook itself. Without a console of this
// program's (a scheduled task), it gets none either: no window opens.
bool startShell(const HookRequest& request, HANDLE input, HANDLE output, HANDLE job, PROCESS_INFORMATION* process,
                std::string* why)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    HANDLE inherited[] = {input, output};
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        *why = "the handle list: " + windows::systemMessage(GetLastError());
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = list;
    std::wstring line = commandLineFor(request);
    std::wstring environment = environmentBlock(request.variables);
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP |
                        EXTENDED_STARTUPINFO_PRESENT | (haveConsole() ? 0 : CREATE_NO_WINDOW);
    const bool started = CreateProcessW(systemShell().c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                        environment.data(), nullptr, &startup.StartupInfo, process);
    DeleteProcThreadAttributeList(list);
    if (!started) {
        *why = windows::narrow(systemShell()) + ": " + windows::systemMessage(GetLastError());
        return false;
    }
    if (!AssignProcessToJobObject(job, process->hProcess)) {
        *why = "the job object: " + windows::systemMessage(GetLastError());
        TerminateProcess(process->hProcess, 1);
        CloseHandle(process->hThread);
        CloseHandle(process->hProcess);
        return false;
    }
    ResumeThread(process->hThread);
    CloseHandle(process->hThread);
    return true;
}

using Relay = std::function<void(const std::string&)>;

// The reading end with one overlapped read in flight at a time.
class OutputReader {
public:
    OutputReader(HANDLE pipe, Relay relay) : m_pipe(pipe), m_relay(std::move(relay))
    {
        m_read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        issue();
    }
    ~OutputReader()
    {
        if (m_pending) {
            CancelIoEx(m_pipe, &m_read);
            DWORD ignored = 0;
            GetOverlappedResult(m_pipe, &m_read, &ignored, TRUE);
        }
        CloseHandle(m_read.hEvent);
    }
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    bool open() const { return m_pending; }
    HANDLE event() const { return m_read.hEvent; }

    // After the event: passes the bytes on and starts the next read.
    void collect()
    {
        DWORD read = 0;
        const bool done = GetOverlappedResult(m_pipe, &m_read, &read, FALSE);
        if (!done && GetLastError() == ERROR_IO_INCOMPLETE) {
            return;
        }
        m_pending = false;
        if (read > 0) {
            m_relay(std::string(m_buffer, read));
        }
        if (done || GetLastError() == ERROR_MORE_DATA) {
            issue();
        }
    }

    // What the command wrote before it ended, as far as it is there now; a
    // process it left running may write on, to no one. Bounded, so that one
    // that writes without end cannot hold the sweep either.
    void drain()
    {
        for (int reads = 0; reads < 16 && m_pending && WaitForSingleObject(m_read.hEvent, 0) == WAIT_OBJECT_0;
             ++reads) {
            collect();
        }
    }

private:
    void issue()
    {
        ResetEvent(m_read.hEvent);
        m_pending = ReadFile(m_pipe, m_buffer, sizeof m_buffer, nullptr, &m_read) || GetLastError() == ERROR_IO_PENDING;
    }

    HANDLE m_pipe;
    Relay m_relay;
    OVERLAPPED m_read{};
    char m_buffer[65536];
    bool m_pending = false;
};

DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                          .count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 60 * 1000));
}

enum class Ending { Exited, Stopped, TimedOut };

// Relays the command's output until it ends, a stop request comes or the
// limit is reached.
Ending watchCommand(HANDLE process, OutputReader& output, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        HANDLE watched[3] = {process, windows::stopRequestEvent(), output.event()};
        const DWORD count = output.open() ? 3 : 2;
        const DWORD ready = WaitForMultipleObjects(count, watched, FALSE, millisecondsUntil(deadline));
        if (ready == WAIT_OBJECT_0 + 1) {
            return Ending::Stopped;
        }
        if (ready == WAIT_OBJECT_0 + 2) {
            output.collect();
        }
        if (ready == WAIT_OBJECT_0) {
            return Ending::Exited;
        }
        if (ready == WAIT_FAILED) {
            WaitForSingleObject(process, INFINITE);  // nothing to watch with: wait for it
            return Ending::Exited;
        }
    }
    return Ending::TimedOut;
}

// Ctrl+Break to the hook's process group, its chance to end by itself,
// where it shares this program's console; after the grace everything in the
// job is ended.
void endJob(HANDLE job, const PROCESS_INFORMATION& process, std::chrono::milliseconds grace)
{
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(grace.count()));
    }
    TerminateJobObject(job, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
}

std::string endedHow(DWORD status)
{
    // An exception that ended it (0xC0000005, an access violation) reads
    // better in hex, as Windows shows it.
    if (status >= 0xC0000000u) {
        char text[32];
        std::snprintf(text, sizeof text, "was ended by exception 0x%08lX", static_cast<unsigned long>(status));
        return text;
    }
    return "exited with status " + std::to_string(status);
}

Relay relayFor(const HookRequest& request)
{
    if (request.output) {
        return request.output;
    }
    return [](const std::string& text) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    };
}

}  // namespace

HookOutcome runHook(const HookRequest& request)
{
    Handles open;
    std::string why;
    const HANDLE input = open.add(inputFile(request.input, &why));
    if (input == INVALID_HANDLE_VALUE) {
        return notStarted(why);
    }
    HANDLE reading = INVALID_HANDLE_VALUE;
    HANDLE writing = INVALID_HANDLE_VALUE;
    if (!outputPipe(&reading, &writing, &why)) {
        return notStarted(why);
    }
    open.add(reading);
    open.add(writing);
    const HANDLE job = open.add(CreateJobObjectW(nullptr, nullptr));
    if (job == nullptr) {
        return notStarted("the job object: " + windows::systemMessage(GetLastError()));
    }
    PROCESS_INFORMATION process{};
    if (!startShell(request, input, writing, job, &process, &why)) {
        return notStarted(why);
    }
    open.add(process.hProcess);
    // Only the command holds the writing end now: the pipe ends with it.
    open.close(writing);
    HookOutcome outcome;
    outcome.started = true;
    Ending ending;
    {
        OutputReader output(reading, relayFor(request));
        ending = watchCommand(process.hProcess, output, request.limit);
        if (ending != Ending::Exited) {
            endJob(job, process, request.grace);
        }
        output.drain();
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (ending == Ending::Stopped) {
        outcome.stopped = true;
        outcome.problem = kStoppedText;
    } else if (ending == Ending::TimedOut) {
        outcome.timedOut = true;
        outcome.problem = timedOutText(request.limit);
    } else {
        outcome.exitCode = static_cast<int>(status);
        if (status != 0) {
            outcome.problem = endedHow(status);
        }
    }
    return outcome;
}

}  // namespace platform
