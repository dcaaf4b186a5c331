#include "app-windows/CVelmoraDlg.h"

#include "app-windows/CAboutDlg.h"
#include "app-windows/FileChoice.h"
#include "app-windows/Resource.h"
#include "platform/windows/WideText.h"

#include <objbase.h>

#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <mutex>

namespace {

// The sweep's calls arrive as this message, an action to run in lParam.
constexpr UINT kRunAction = WM_APP + 1;
constexpr UINT_PTR kClockTimer = 1;

// A sweep thread waiting for the dialog to carry out its call.
struct ActionWait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
};

HINSTANCE instance()
{
    return GetModuleHandleW(nullptr);
}

// "hh:mm:ss", as the dialog's clock shows time; past 99 hours the hours
// take more digits.
std::wstring clockText(int32_t seconds)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return text;
}

int textWidth(HDC dc, const std::wstring& text)
{
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

}  // namespace

CVelmoraDlg::CVelmoraDlg(const SweepPortFactory& makePort)
    : m_hIcon(static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0))),
      m_port(makePort(*this))
{}

CVelmoraDlg::~CVelmoraDlg()
{
    m_ending = true;
    m_port->stop();
    m_port->wait();
    m_port.reset();
    if (m_hIcon) {
        DestroyIcon(m_hIcon);
    }
}

INT_PTR CVelmoraDlg::DoModal()
{
    // The shell's file dialog is a COM object, served on a single-threaded
    // apartment: the dialog's thread is one.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    m_dialogThread = GetCurrentThreadId();
    const INT_PTR result = DialogBoxParamW(instance(), MAKEINTRESOURCEW(IDD_VELMORA_DIALOG), nullptr, dialogProc,
                                           reinterpret_cast<LPARAM>(this));
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return result;
}

INT_PTR CALLBACK CVelmoraDlg::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<CVelmoraDlg*>(lParam)->m_window = window;  // before any sweep can call
    }
    auto* self = reinterpret_cast<CVelmoraDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_MEASUREITEM && wParam == IDC_SHEET_LIST) {
        // Sent while the template's controls are made, before WM_INITDIALOG.
        CheckList::measure(window, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    }
    return self ? self->handle(message, wParam, lParam) : FALSE;
}

INT_PTR CVelmoraDlg::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        OnCommand(LOWORD(wParam));
        return TRUE;
    case WM_SYSCOMMAND:
        return OnSysCommand(wParam) ? TRUE : FALSE;
    case WM_TIMER:
        if (wParam == kClockTimer) {
            OnTimer();
        }
        return TRUE;
    case WM_DRAWITEM:
        if (wParam == IDC_SHEET_LIST) {
            m_sheetList.draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_PAINT:
        if (IsIconic(m_window)) {
            OnPaint();
            return TRUE;
        }
        break;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case kRunAction:
        runAction(lParam);
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

BOOL CVelmoraDlg::OnInitDialog()
{
    m_btnSelect = GetDlgItem(m_window, IDC_SELECT_EXCEL);
    m_btnStart = GetDlgItem(m_window, IDC_START_WORK);
    m_staticStatus = GetDlgItem(m_window, IDC_STATUS);
    m_staticClock = GetDlgItem(m_window, IDC_CLOCK);
    m_sheetList.attach(GetDlgItem(m_window, IDC_SHEET_LIST));
    addAboutItem();
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    const HANDLE small = LoadImageW(instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED);
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    EnableWindow(m_btnSelect, TRUE);
    EnableWindow(m_btnStart, FALSE);
    EnableWindow(m_sheetList.window(), FALSE);
    return TRUE;
}

void CVelmoraDlg::addAboutItem()
{
    HMENU menu = GetSystemMenu(m_window, FALSE);
    wchar_t text[128] = L"";
    if (!menu || LoadStringW(instance(), IDS_ABOUTBOX, text, static_cast<int>(std::size(text))) <= 0) {
        return;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
}

void CVelmoraDlg::OnCommand(WORD id)
{
    switch (id) {
    case IDC_SELECT_EXCEL:
        OnSelectExcelFile();
        break;
    case IDC_START_WORK:
        OnStartWork();
        break;
    case IDOK:
        OnOkCommand();
        break;
    case IDCANCEL:
        OnCancelCommand();
        break;
    default:
        break;
    }
}

bool CVelmoraDlg::OnSysCommand(WPARAM id)
{
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        onAbout();
        return true;
    }
    return false;
}

void CVelmoraDlg::OnPaint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_window, &paint);
    SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_window, &client);
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_window, &paint);
}

void CVelmoraDlg::onAbout()
{
    // Counted as a box: a sweep's message waits until it is closed.
    ++m_openQuestions;
    CAboutDlg().DoModal(m_window);
    questionClosed();
}

std::wstring CVelmoraDlg::chooseExcelFile()
{
    if (m_fileChooser) {
        return m_fileChooser();
    }
    return chooseWorkbook(m_window, rememberedFolder());
}

void CVelmoraDlg::OnSelectExcelFile()
{
    openExcelFile(chooseExcelFile());
}

void CVelmoraDlg::openExcelFile(const std::wstring& path)
{
    // Once started, the sweep owns the path and the workbook until it ends.
    if (path.empty() || m_bStartRequested) {
        return;
    }
    if (m_port->running()) {
        // Still opening, or waiting for the start: nothing is written before
        // the start, so the earlier choice ends at once, leaving no file;
        // what it asked of the dialog is done before the new sheets arrive.
        m_port->stop();
        m_port->wait();
        runPosted();
    }
    std::string why;
    if (!rememberFolderOf(path, &why)) {
        std::fprintf(stderr, "velmora: cannot keep the folder for the next file choice: %s\n", why.c_str());
    }
    m_sheetList.clear();
    EnableWindow(m_btnStart, FALSE);
    EnableWindow(m_sheetList.window(), FALSE);
    // The status line is free until the start: it names the chosen file.
    showStatus(L"已选择：" + fileNameOf(path));
    m_port->start(windows::narrow(path));
}

void CVelmoraDlg::OnStartWork()
{
    m_selectedSheets.clear();
    m_nSelectedCount = 0;
    for (int i = 0; i < m_sheetList.count(); ++i) {
        if (m_sheetList.isChecked(i)) {
            m_selectedSheets.push_back(i + 1);
        }
    }
    m_nSelectedCount = static_cast<int32_t>(m_selectedSheets.size());
    if (m_nSelectedCount == 0) {
        prompt({L"请先在列表中勾选需要操作的数据页", {}, {}}, PromptButtons::Ok);
        return;
    }
    EnableWindow(m_btnStart, FALSE);
    EnableWindow(m_sheetList.window(), FALSE);
    EnableWindow(m_btnSelect, FALSE);
    m_bStartRequested = true;
    m_sweepStartedAt = std::chrono::steady_clock::now();
    m_nElapsedSeconds = 0;
    showClock(0);
    m_clockRunning = SetTimer(m_window, kClockTimer, 1000, nullptr) != 0;
    m_port->begin(m_selectedSheets);
}

void CVelmoraDlg::OnOkCommand() {}

void CVelmoraDlg::OnCancelCommand()
{
    PromptText question{L"是否确认退出？", {}, {}};
    if (m_port->leavingWritesNothing()) {
        question.informative = L"现在退出不会生成新文件，已有的文件保持不变";
    }
    if (prompt(question, PromptButtons::YesNoDefaultNo) == IDYES) {
        endDialog();
    }
}

void CVelmoraDlg::endDialog()
{
    // The sweep's threads start winding down at once; the destructor joins them.
    m_ending = true;
    m_port->stop();
    KillTimer(m_window, kClockTimer);
    m_clockRunning = false;
    EndDialog(m_window, IDCANCEL);
}

void CVelmoraDlg::OnTimer()
{
    const int32_t s = ++m_nElapsedSeconds;
    m_nHours = s / 3600;
    m_nSecondsInHour = s % 3600;
    m_nMinutes = m_nSecondsInHour / 60;
    m_nSeconds = m_nSecondsInHour % 60;
    showClock(s);
}

void CVelmoraDlg::showClock(int32_t seconds)
{
    m_strElapsed = clockText(seconds);
    SetWindowTextW(m_staticClock, m_strElapsed.c_str());
}

// The sweep is over when its message is shown: the clock stops there and
// shows its whole seconds, never the time a box stayed open after that.
void CVelmoraDlg::stopClock(SteadyTime end)
{
    if (!m_clockRunning) {
        return;
    }
    KillTimer(m_window, kClockTimer);
    m_clockRunning = false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(end - m_sweepStartedAt).count();
    m_nElapsedSeconds = static_cast<int32_t>(elapsed > 0 ? elapsed : 0);
    showClock(m_nElapsedSeconds);
}

// The status line is centred: a text wider than the line would lose both
// ends, the words and the counts. A long sheet or file name gives way
// instead, shortened in its middle.
std::wstring CVelmoraDlg::fittedStatus(const std::wstring& text) const
{
    RECT client{};
    GetClientRect(m_staticStatus, &client);
    HDC dc = GetDC(m_staticStatus);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(m_staticStatus, WM_GETFONT, 0, 0)));
    const int room = client.right - textWidth(dc, L" ");
    std::wstring fitted = text;
    if (textWidth(dc, text) > room) {
        // "正在处理[NAME] 3/8", "打开标签[NAME]失败": the name is between the
        // first "[" and the last "]"; "已选择：NAME": after the first "：".
        size_t start = text.find(L'[');
        size_t end = text.rfind(L']');
        if (start == std::wstring::npos || end == std::wstring::npos || end < start) {
            start = text.find(L'：');
            end = text.size();
        }
        if (start != std::wstring::npos) {
            const std::wstring before = text.substr(0, start + 1);
            const std::wstring after = text.substr(end);
            std::wstring name = text.substr(start + 1, end - start - 1);
            do {
                name.erase(name.size() / 2, 1);
                fitted = before + name.substr(0, name.size() / 2) + L"…" + name.substr(name.size() / 2) + after;
            } while (!name.empty() && textWidth(dc, fitted) > room);
        }
    }
    SelectObject(dc, old);
    ReleaseDC(m_staticStatus, dc);
    return fitted;
}

void CVelmoraDlg::showStatus(const std::wstring& text)
{
    SetWindowTextW(m_staticStatus, fittedStatus(text).c_str());
}

int CVelmoraDlg::prompt(const PromptText& text, PromptButtons buttons)
{
    ++m_openQuestions;
    const int answer = showPrompt(m_window, text, buttons, m_promptObserver);
    questionClosed();
    return answer;
}

void CVelmoraDlg::questionClosed()
{
    if (--m_openQuestions > 0) {
        return;
    }
    // What waited runs once the answer has been acted on: after 是 to the
    // exit question the dialog is ending, and a waiting message is not shown.
    post([this] { runQuestionsWaiting(); });
}

void CVelmoraDlg::runQuestionsWaiting()
{
    if (m_openQuestions > 0) {
        return;  // another box opened meanwhile; its close runs them
    }
    std::vector<std::function<void()>> waiting;
    waiting.swap(m_afterQuestions);
    for (const std::function<void()>& action : waiting) {
        action();
    }
}

void CVelmoraDlg::post(std::function<void()> action)
{
    auto* posted = new std::function<void()>(std::move(action));
    if (!m_window || !PostMessageW(m_window, kRunAction, 0, reinterpret_cast<LPARAM>(posted))) {
        delete posted;  // the dialog has ended: nobody is left to see it
    }
}

void CVelmoraDlg::runAction(LPARAM posted)
{
    std::unique_ptr<std::function<void()>> action(reinterpret_cast<std::function<void()>*>(posted));
    if (!m_ending) {
        (*action)();
    }
}

// Runs every action posted so far, in order: each message carries its own
// action, so the queue's order is the order the calls were made.
void CVelmoraDlg::runPosted()
{
    MSG message;
    while (PeekMessageW(&message, m_window, kRunAction, kRunAction, PM_REMOVE)) {
        runAction(message.lParam);
    }
}

void CVelmoraDlg::runOnDialogThread(std::function<void()> action, bool wait, bool afterQuestions)
{
    auto done = std::make_shared<ActionWait>();
    auto run = [this, action = std::move(action), done, afterQuestions] {
        // A sweep's message must not stack on a box the user is still
        // answering (the exit question, say): it waits its turn.
        if (afterQuestions && m_openQuestions > 0) {
            m_afterQuestions.push_back([action, done] {
                action();
                done->finish();
            });
            return;
        }
        action();
        done->finish();
    };
    if (GetCurrentThreadId() == m_dialogThread) {
        run();
        return;
    }
    post(run);
    if (!wait) {
        return;
    }
    // Wait for the user, but never past the dialog's end: it joins this
    // thread then, and must not wait on a box nobody will close.
    std::unique_lock<std::mutex> lock(done->mutex);
    while (!done->finished && !m_ending) {
        done->done.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void CVelmoraDlg::SetStatusText(const std::string& text)
{
    post([this, wide = windows::widen(text)] { showStatus(wide); });
}

void CVelmoraDlg::AddSheetName(const std::string& name)
{
    post([this, wide = windows::widen(name)] { m_sheetList.add(wide); });
}

void CVelmoraDlg::enableLater(HWND* control, bool on)
{
    post([control, on] { EnableWindow(*control, on ? TRUE : FALSE); });
}

void CVelmoraDlg::EnableSelectButton(bool on)
{
    enableLater(&m_btnSelect, on);
}

void CVelmoraDlg::EnableStartButton(bool on)
{
    enableLater(&m_btnStart, on);
}

void CVelmoraDlg::EnableSheetList(bool on)
{
    post([this, on] { EnableWindow(m_sheetList.window(), on ? TRUE : FALSE); });
}

void CVelmoraDlg::ShowMessage(const std::string& text)
{
    const SteadyTime reportedAt = std::chrono::steady_clock::now();
    runOnDialogThread(
        [this, text, reportedAt] {
            // Every message of a sweep marks its end or a failure.
            stopClock(reportedAt);
            const MessageParts parts = m_port->explain(text);
            prompt({windows::widen(text), windows::widen(parts.informative), windows::widen(parts.details)},
                   PromptButtons::Ok);
            if (!parts.statusAfter.empty()) {
                showStatus(windows::widen(parts.statusAfter));
            }
        },
        true, true);
}

void CVelmoraDlg::CloseDialog()
{
    runOnDialogThread([this] { endDialog(); }, false, true);
}
