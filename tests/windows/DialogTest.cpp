// The Windows dialog, run under Wine on an X display (run_under_wine.sh
// --display), driven as a user would drive it but through Windows messages:
// clicks and keys posted to the controls, texts read back with WM_GETTEXT,
// boxes answered through the task dialog's own messages. The dialog runs
// modally on a thread of its own; the test's thread drives it. The sweep
// behind it is the stand-in of StandInSweep.h.

#include "app-windows/CVelmoraDlg.h"
#include "app-windows/FileChoice.h"
#include "app-windows/Resource.h"
#include "platform/windows/WideText.h"
#include "tests/windows/StandInSweep.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls until done() holds or limit passes; every wait asserts its result.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // done() is tested before the deadline, so a condition that already holds returns true even
    // with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::wstring textOf(HWND window)
{
    // Texts longer than the buffer come back cut short, which is enough for every control checked
    // here.
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    return text;
}

std::wstring classOf(HWND window)
{
    wchar_t name[64] = L"";
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return name;
}

std::string utf8(const std::wstring& text)
{
    return windows::narrow(text);
}

// The dialog, running modally on its own thread, with the stand-in sweep
// behind it and every box it opens seen as it opens.
class RunningDialog {
public:
    explicit RunningDialog(StandInScript script = {}) : m_script(std::move(script))
    {
        // The dialog builds its sweep through this factory and owns it; only a raw pointer is
        // kept, so sweep() is usable only after the dialog has built one.
        m_dialog = std::make_unique<CVelmoraDlg>([this](SweepView& view) {
            auto sweep = std::make_unique<StandInSweep>(view, m_script);
            m_sweep = sweep.get();
            return sweep;
        });
        // Replaces the file dialog: each call is counted and returns whatever path choose() set
        // last.
        m_dialog->setFileChooser([this] {
            ++m_choices;
            return m_chosenPath;
        });
        // Called on the dialog's thread as each box opens, while the test's thread reads the list,
        // hence the mutex.
        m_dialog->setPromptObserver([this](const ShownPrompt& shown) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_prompts.push_back(shown);
        });
        // The message-only window is created on the dialog's thread so that messages posted to it
        // queue behind the dialog's own; it is destroyed on that same thread once DoModal returns.
        m_thread = std::thread([this] {
            m_syncWindow = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            SetWindowSubclass(m_syncWindow, syncProc, 1, reinterpret_cast<DWORD_PTR>(this));
            m_uiThread = GetCurrentThreadId();
            m_result = m_dialog->DoModal();
            // Set only after DoModal returns, so m_result is written before ended() can report
            // true.
            m_ended = true;
            DestroyWindow(m_syncWindow);
        });
        // window() stays empty until the dialog exists, so this waits for both creation and
        // visibility.
        EXPECT_TRUE(waitFor([this] { return window() && IsWindowVisible(window()); })) << "the dialog did not open";
    }

    ~RunningDialog()
    {
        // Every box and the dialog must be closed first, or join would wait for DoModal forever;
        // the dialog is released only after its thread has stopped using it.
        end();
        m_thread.join();
        m_dialog.reset();
    }

    HWND window() const { return m_dialog->window(); }
    HWND control(int id) const { return GetDlgItem(window(), id); }
    bool ended() const { return m_ended; }
    INT_PTR result() const { return m_result; }
    StandInSweep& sweep() { return *m_sweep; }
    int choices() const { return m_choices; }
    void choose(const std::wstring& path) { m_chosenPath = path; }
    CVelmoraDlg& dialog() { return *m_dialog; }

    size_t promptsShown() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_prompts.size();
    }
    // The box opened after the first `count` ones, once it is on the screen.
    ShownPrompt waitForPrompt(size_t count)
    {
        EXPECT_TRUE(waitFor([&] { return promptsShown() > count; })) << "no box opened";
        std::lock_guard<std::mutex> lock(m_mutex);
        // If no box opened in time, the failed expectation is followed by an empty ShownPrompt, so
        // callers go on without a box.
        return m_prompts.size() > count ? m_prompts[count] : ShownPrompt{};
    }
    static void answer(const ShownPrompt& shown, int button)
    {
        // TDM_CLICK_BUTTON presses the task dialog's button with the given id; the wait then
        // confirms that the box went away.
        PostMessageW(shown.box, TDM_CLICK_BUTTON, static_cast<WPARAM>(button), 0);
        EXPECT_TRUE(waitFor([&] { return !IsWindow(shown.box); })) << "the box did not close";
    }

    // Posted rather than sent, so the click runs on the dialog's thread in order with the other
    // posted input.
    void click(int id) { PostMessageW(control(id), BM_CLICK, 0, 0); }

    // Chooses a file and waits until the stand-in has offered its sheets.
    void offerSheets(const std::wstring& path = L"C:\\velmora-tests\\hosts.xlsx")
    {
        choose(path);
        click(IDC_SELECT_EXCEL);
        // Sheets count as offered only once the list is enabled and holds one entry for each of
        // the script's sheets.
        EXPECT_TRUE(waitFor([this] {
            return IsWindowEnabled(control(IDC_SHEET_LIST)) &&
                   SendMessageW(control(IDC_SHEET_LIST), LB_GETCOUNT, 0, 0) ==
                       static_cast<LRESULT>(m_script.sheets.size());
        })) << "the sheets were not offered";
    }

    bool isChecked(int entry) const
    {
        // An item data value of 1 marks a ticked entry; any other value counts as not ticked.
        return SendMessageW(control(IDC_SHEET_LIST), LB_GETITEMDATA, static_cast<WPARAM>(entry), 0) == 1;
    }

    // A mouse click at the point of entry's rectangle dx from its left.
    void clickEntry(int entry, int dx)
    {
        HWND list = control(IDC_SHEET_LIST);
        RECT rect{};
        // The rectangle is in the list's client coordinates, as the mouse messages expect; small
        // dx values land on the box and larger ones on the name, as the check-list test uses them.
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(entry), reinterpret_cast<LPARAM>(&rect));
        const LPARAM point = MAKELPARAM(rect.left + dx, (rect.top + rect.bottom) / 2);
        PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, point);
        PostMessageW(list, WM_LBUTTONUP, 0, point);
        // Waits until both button messages have been handled before the caller checks the tick.
        sync();
    }

    // Returns once the dialog's thread has handled what was posted to it
    // before: a message posted to a window of that thread comes after them
    // (a sent one would overtake them).
    void sync()
    {
        // A new token for each call, so a stale acknowledgement from an earlier sync cannot
        // satisfy this one.
        const LPARAM token = ++m_syncToken;
        PostMessageW(m_syncWindow, kSyncMessage, 0, token);
        EXPECT_TRUE(waitFor([&] { return m_synced.load() == token; })) << "the dialog's thread is stuck";
    }

    // The dialog's thread's windows other than the dialog: the boxes and
    // dialogs it has opened.
    std::vector<HWND> otherWindows() const
    {
        // The dialog to skip and the list to fill travel together through LPARAM, because the
        // callback is a plain function and cannot capture.
        std::pair<HWND, std::vector<HWND>> found{window(), {}};
        EnumThreadWindows(
            m_uiThread,
            [](HWND other, LPARAM data) {
                auto* seen = reinterpret_cast<std::pair<HWND, std::vector<HWND>>*>(data);
                // Only visible windows count, which leaves out the hidden message-only sync
                // window.
                if (other != seen->first && IsWindowVisible(other)) {
                    seen->second.push_back(other);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found.second;
    }

private:
    // A message number in the application's private range, handled only by the sync window.
    static constexpr UINT kSyncMessage = WM_APP + 7;

    // data is the RunningDialog pointer passed to SetWindowSubclass; every other message goes on
    // to the static control's own procedure.
    static LRESULT CALLBACK syncProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
    {
        if (message == kSyncMessage) {
            reinterpret_cast<RunningDialog*>(data)->m_synced = lParam;
            return 0;
        }
        return DefSubclassProc(window, message, wParam, lParam);
    }

    // Ends the dialog whatever is open: each box is answered, then the exit
    // question with 是.
    void end()
    {
        // answered counts the boxes already handled, so each box is answered only once and the
        // loop gives up after 20 seconds.
        const auto until = std::chrono::steady_clock::now() + 20s;
        size_t answered = 0;
        while (!m_ended && std::chrono::steady_clock::now() < until) {
            if (promptsShown() > answered) {
                const ShownPrompt shown = waitForPrompt(answered++);
                if (IsWindow(shown.box)) {
                    // The exit question gets yes so the dialog ends; every other box gets OK.
                    answer(shown, shown.text.text == L"是否确认退出？" ? IDYES : IDOK);
                }
                waitFor([&] { return m_ended || promptsShown() > answered; }, 300ms);
                continue;
            }
            // The about box is found by its dialog class and title, and is closed with its OK
            // command.
            if (HWND about = FindWindowW(L"#32770", L"关于 Velmora")) {
                PostMessageW(about, WM_COMMAND, IDOK, 0);
                waitFor([&] { return !IsWindow(about); }, 2s);
                continue;
            }
            // With nothing else open, IDCANCEL asks the dialog to quit, which opens the exit
            // question answered on the next pass.
            PostMessageW(window(), WM_COMMAND, IDCANCEL, 0);
            waitFor([&] { return m_ended || promptsShown() > answered; }, 5s);
        }
    }

    StandInScript m_script;
    std::unique_ptr<CVelmoraDlg> m_dialog;
    StandInSweep* m_sweep = nullptr;
    std::wstring m_chosenPath;
    // Atomic because the chooser runs on the dialog's thread while choices() reads it on the
    // test's thread.
    std::atomic<int> m_choices{0};
    mutable std::mutex m_mutex;
    std::vector<ShownPrompt> m_prompts;
    std::thread m_thread;
    HWND m_syncWindow = nullptr;
    DWORD m_uiThread = 0;
    LPARAM m_syncToken = 0;
    // Written by syncProc on the dialog's thread and polled by sync() on the test's thread.
    std::atomic<LPARAM> m_synced{0};
    std::atomic<bool> m_ended{false};
    INT_PTR m_result = 0;
};

// A control of a template: its id, window class, text and place in dialog units.
struct TemplateControl {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    // left and top give the place, right and bottom the width and height, all in dialog units.
    RECT units;
};

// Compares the dialog's children, in template order, with a template table.
void expectTemplate(HWND dialog, const TemplateControl* first, const TemplateControl* last)
{
    // A dialog's children come in creation order, which is the order of the template.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const TemplateControl* expected = first; expected != last; ++expected) {
        SCOPED_TRACE(utf8(expected->text ? expected->text : L"icon") + " (" + std::to_string(expected->id) + ")");
        ASSERT_NE(child, nullptr) << "the template has fewer controls";
        EXPECT_EQ(GetDlgCtrlID(child), expected->id);
        EXPECT_EQ(classOf(child), expected->className);
        // A null text, as for the icon, skips the text check.
        if (expected->text) {
            EXPECT_EQ(utf8(textOf(child)), utf8(expected->text));
        }
        // The dialog manager converts a control's place and its size each
        // on its own, rounding each.
        RECT units = expected->units;
        MapDialogRect(dialog, &units);
        RECT placed{};
        GetWindowRect(child, &placed);
        // GetWindowRect gives screen coordinates; mapping its two corner points to the dialog
        // makes them comparable with the converted template.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
        EXPECT_EQ(placed.left, units.left);
        EXPECT_EQ(placed.top, units.top);
        EXPECT_EQ(placed.right - placed.left, units.right);
        EXPECT_EQ(placed.bottom - placed.top, units.bottom);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    // Once the table is used up, no child may be left over.
    EXPECT_EQ(child, nullptr) << "the template has more controls";
}

// The Linux dialog's texts, word for word, in template 102's order.
const TemplateControl kMainTemplate[] = {
    {IDC_SELECT_EXCEL, L"Button", L"选择&Excel文件", {6, 96, 67, 24}},
    {IDC_SHEET_LIST, L"ListBox", L"", {6, 124, 141, 64}},
    {IDC_START_WORK, L"Button", L"开始工作(&S)", {80, 96, 67, 24}},
    {IDC_STATUS, L"Static", L"", {6, 191, 141, 15}},
    {IDC_STATIC, L"Static", L"1、自动找到Excel中的IP地址", {6, 18, 105, 8}},
    {IDC_STATIC, L"Static", L"3、将ping的通的单元格背景色置为白色", {6, 54, 141, 8}},
    {IDC_STATIC, L"Static", L"4、将ping不通的单元格背景色置为红色", {6, 68, 141, 8}},
    {IDC_STATIC, L"Static", L"功能描述：", {6, 4, 41, 8}},
    {IDC_CLOCK, L"Static", L"", {6, 208, 141, 15}},
    {IDC_STATIC, L"Static", L"5、保存生成添加时间信息的新文件", {6, 82, 137, 8}},
    {IDC_STATIC, L"Static", L"2、每个IP地址尝试ping三次，只要有一次失败就算做不通", {6, 32, 141, 17}},
};

// The icon comes first and has no text to compare.
const TemplateControl kAboutTemplate[] = {
    {IDC_STATIC, L"Static", nullptr, {14, 14, 21, 20}},  // the icon; its text names the resource
    {IDC_STATIC, L"Static", L"Velmora，1.0 版", {42, 14, 114, 8}},
    {IDOK, L"Button", L"确定", {113, 41, 50, 14}},
};

// Whether the file button, the start button and the sheet list are expected to be enabled.
struct ControlState {
    bool select;
    bool start;
    bool list;
};

void expectState(RunningDialog& run, const ControlState& state)
{
    // Syncs first, so the states reflect every message posted before the check.
    run.sync();
    EXPECT_EQ(IsWindowEnabled(run.control(IDC_SELECT_EXCEL)) != FALSE, state.select) << "选择Excel文件";
    EXPECT_EQ(IsWindowEnabled(run.control(IDC_START_WORK)) != FALSE, state.start) << "开始工作";
    EXPECT_EQ(IsWindowEnabled(run.control(IDC_SHEET_LIST)) != FALSE, state.list) << "the sheet list";
}

// Before any file is chosen, only the file choice is usable.
const ControlState kIdle{true, false, false};
// The file choice stays usable while the sheets are offered, as on Linux.
const ControlState kSheetsOffered{true, true, true};
// During a sweep, none of the three controls takes input.
const ControlState kSweeping{false, false, false};

// --- templates -------------------------------------------------------------

TEST(WindowsDialog, MainTemplateTextsFontAndSystemMenu)
{
    RunningDialog run;
    EXPECT_EQ(utf8(textOf(run.window())), "Velmora");
    expectTemplate(run.window(), std::begin(kMainTemplate), std::end(kMainTemplate));

    LOGFONTW font{};
    // WM_GETFONT returns the dialog's font handle, and GetObjectW fills in its LOGFONT so the face
    // name can be read.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(run.window(), WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(utf8(font.lfFaceName), "黑体");

    const LONG_PTR style = GetWindowLongPtrW(run.window(), GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "a fixed frame";
    EXPECT_TRUE(GetWindowLongPtrW(run.window(), GWL_EXSTYLE) & WS_EX_APPWINDOW) << "in the task bar";
    EXPECT_NE(SendMessageW(run.window(), WM_GETICON, ICON_BIG, 0), 0);
    // The status and clock fields have a sunken edge and centred text; SS_TYPEMASK isolates the
    // static's type bits from the other styles.
    for (int id : {IDC_STATUS, IDC_CLOCK}) {
        EXPECT_TRUE(GetWindowLongPtrW(run.control(id), GWL_EXSTYLE) & WS_EX_CLIENTEDGE) << id;
        EXPECT_EQ(GetWindowLongPtrW(run.control(id), GWL_STYLE) & SS_TYPEMASK, SS_CENTER) << id;
    }
    // Without LBS_SORT, entries stay in the order the sweep offers them.
    EXPECT_FALSE(GetWindowLongPtrW(run.control(IDC_SHEET_LIST), GWL_STYLE) & LBS_SORT);

    wchar_t item[128] = L"";
    // FALSE returns the window's current system menu as it is, without resetting it.
    GetMenuStringW(GetSystemMenu(run.window(), FALSE), IDM_ABOUTBOX, item, static_cast<int>(std::size(item)),
                   MF_BYCOMMAND);
    EXPECT_EQ(utf8(item), "关于 Velmora(&A)...");
    expectState(run, kIdle);
}

TEST(WindowsDialog, SystemMenuOpensTheAboutBox)
{
    RunningDialog run;
    // Posted just as picking the menu item would send it.
    PostMessageW(run.window(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    // Found once it is shown: the box exists a moment before its controls do.
    ASSERT_TRUE(waitFor([&] {
        about = FindWindowW(L"#32770", L"关于 Velmora");
        return about != nullptr && IsWindowVisible(about);
    }));
    expectTemplate(about, std::begin(kAboutTemplate), std::end(kAboutTemplate));
    EXPECT_NE(SendMessageW(GetWindow(about, GW_CHILD), STM_GETICON, 0, 0), 0) << "the icon";
    EXPECT_EQ(GetWindow(about, GW_OWNER), run.window());
    EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(about, IDOK), GWL_STYLE) & BS_DEFPUSHBUTTON);

    PostMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(about); }));
    // Closing the about box leaves the main dialog running.
    EXPECT_FALSE(run.ended());
}

// --- states and commands ---------------------------------------------------

TEST(WindowsDialog, StatesFromIdleToSweeping)
{
    RunningDialog run;
    expectState(run, kIdle);
    run.offerSheets();
    expectState(run, kSheetsOffered);
    EXPECT_EQ(utf8(textOf(run.control(IDC_STATUS))), "已选择：hosts.xlsx");
    ASSERT_EQ(run.sweep().started(), std::vector<std::string>{"C:\\velmora-tests\\hosts.xlsx"});
    EXPECT_FALSE(run.isChecked(0));

    // A click 30 units in ticks entry 1, which ticked() reports as 2 once the start goes through.
    run.clickEntry(1, 30);
    run.click(IDC_START_WORK);
    ASSERT_TRUE(waitFor([&] { return !run.sweep().ticked().empty(); }));
    EXPECT_EQ(run.sweep().ticked(), std::vector<int32_t>{2});
    expectState(run, kSweeping);
    EXPECT_TRUE(waitFor([&] { return utf8(textOf(run.control(IDC_STATUS))) == "正在处理[主机] 1/2"; }));
}

TEST(WindowsDialog, CheckListTicksByClickOnBoxOrNameAndBySpace)
{
    RunningDialog run;
    run.offerSheets();
    HWND list = run.control(IDC_SHEET_LIST);
    struct Case {
        const char* what;
        std::function<void()> act;
        int entry;
    };
    const Case kCases[] = {
        {"click on the box", [&] { run.clickEntry(0, 4); }, 0},
        {"click on the name", [&] { run.clickEntry(1, 40); }, 1},
        {"Space on the selected entry",
         [&] {
             // The selection is set directly; the key down and character that follow are posted
             // the way a real Space press would arrive.
             SendMessageW(list, LB_SETCURSEL, 0, 0);
             PostMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
             PostMessageW(list, WM_CHAR, L' ', 0);
             run.sync();
         },
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const bool before = run.isChecked(c.entry);
        // Each action runs twice: the first must toggle the tick and the second must restore it.
        c.act();
        EXPECT_NE(run.isChecked(c.entry), before) << "ticked";
        c.act();
        EXPECT_EQ(run.isChecked(c.entry), before) << "and cleared again";
    }
    // The Space case set the selection to 0, and the Space presses must leave it there.
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0) << "Space did not move the selection";

    // A list that is not offered takes no ticks.
    EnableWindow(list, FALSE);
    run.clickEntry(0, 4);
    EXPECT_FALSE(run.isChecked(0));
}

TEST(WindowsDialog, StartWithNothingTickedReminds)
{
    RunningDialog run;
    run.offerSheets();
    run.click(IDC_START_WORK);
    const ShownPrompt reminder = run.waitForPrompt(0);
    EXPECT_EQ(utf8(reminder.text.text), "请先在列表中勾选需要操作的数据页");
    EXPECT_EQ(utf8(reminder.caption), "提示");
    ASSERT_EQ(reminder.buttons.size(), 1u);
    EXPECT_EQ(utf8(reminder.buttons[0]), "确定");
    // The reminder is owned by the main dialog.
    EXPECT_EQ(GetWindow(reminder.box, GW_OWNER), run.window());
    RunningDialog::answer(reminder, IDOK);
    expectState(run, kSheetsOffered);
    EXPECT_TRUE(run.sweep().ticked().empty());
}

// Enter presses the button with the focus and is otherwise the OK command,
// which does nothing; Alt and a button's letter press it.
TEST(WindowsDialog, EnterAndMnemonics)
{
    RunningDialog run;
    struct Case {
        const char* what;
        std::function<void()> act;
        // The running count of chooser calls expected after each case.
        int choices;
    };
    const Case kCases[] = {
        {"the OK command", [&] { PostMessageW(run.window(), WM_COMMAND, IDOK, 0); }, 0},
        {"Enter on 选择Excel文件",
         [&] {
             // TRUE as lParam makes wParam the handle of the control to focus.
             PostMessageW(run.window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(run.control(IDC_SELECT_EXCEL)), TRUE);
             PostMessageW(run.control(IDC_SELECT_EXCEL), WM_KEYDOWN, VK_RETURN, 0);
         },
         1},
        {"Alt+E", [&] { PostMessageW(run.control(IDC_SELECT_EXCEL), WM_SYSCHAR, L'e', 1 << 29); }, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        c.act();
        run.sync();
        EXPECT_EQ(run.choices(), c.choices);
        EXPECT_FALSE(run.ended());
        // The chooser returns the empty path here, and an empty choice opens no box.
        EXPECT_EQ(run.promptsShown(), 0u);
    }
    run.offerSheets();
    // Alt+S presses the start button from any control; with nothing ticked, it opens the reminder.
    PostMessageW(run.control(IDC_SHEET_LIST), WM_SYSCHAR, L's', 1 << 29);
    EXPECT_EQ(utf8(run.waitForPrompt(0).text.text), "请先在列表中勾选需要操作的数据页") << "Alt+S";
}

TEST(WindowsDialog, ExitQuestionAsksAndItsAnswersHold)
{
    struct Case {
        const char* what;
        bool offered;
        UINT message;
        WPARAM wParam;
        int answer;
        bool ends;
    };
    const Case kCases[] = {
        {"Esc, then 否", false, WM_KEYDOWN, VK_ESCAPE, IDNO, false},
        {"the close box, then 否", false, WM_CLOSE, 0, IDNO, false},
        {"Esc, then 是", false, WM_KEYDOWN, VK_ESCAPE, IDYES, true},
        {"the close box while sheets are offered, then 是", true, WM_CLOSE, 0, IDYES, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        RunningDialog run;
        if (c.offered) {
            run.offerSheets();
        }
        // Esc goes to a control, as if typed with it focused; WM_CLOSE goes to the dialog, as from
        // the close box.
        PostMessageW(c.message == WM_CLOSE ? run.window() : run.control(IDC_SELECT_EXCEL), c.message, c.wParam, 0);
        const ShownPrompt question = run.waitForPrompt(0);
        EXPECT_EQ(utf8(question.text.text), "是否确认退出？");
        EXPECT_EQ(utf8(question.caption), "提示");
        // The warning about the new file appears only once sheets are offered.
        EXPECT_EQ(utf8(question.text.informative), c.offered ? "现在退出不会生成新文件，已有的文件保持不变" : "");
        ASSERT_EQ(question.buttons.size(), 2u);
        EXPECT_EQ(utf8(question.buttons[0]), "是(&Y)");
        EXPECT_EQ(utf8(question.buttons[1]), "否(&N)");
        EXPECT_EQ(question.defaultButton, IDNO);
        RunningDialog::answer(question, c.answer);
        if (c.ends) {
            EXPECT_TRUE(waitFor([&] { return run.ended(); }));
            // A confirmed exit ends DoModal with IDCANCEL.
            EXPECT_EQ(run.result(), IDCANCEL);
        } else {
            // After no, the sync makes sure the answer has been handled before checking that the
            // dialog is still open.
            run.sync();
            EXPECT_FALSE(run.ended());
            EXPECT_TRUE(IsWindowVisible(run.window()));
        }
    }
}

TEST(WindowsDialog, ClockTicksEverySecond)
{
    RunningDialog run;
    run.offerSheets();
    run.clickEntry(0, 30);
    const auto started = std::chrono::steady_clock::now();
    run.click(IDC_START_WORK);
    ASSERT_TRUE(waitFor([&] { return !run.sweep().ticked().empty(); }));
    // The clock restarts from zero when the sweep starts.
    EXPECT_EQ(utf8(textOf(run.control(IDC_CLOCK))), "00:00:00");
    ASSERT_TRUE(waitFor([&] { return utf8(textOf(run.control(IDC_CLOCK))) == "00:00:01"; }, 5s));
    // A little under a second is allowed for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

// An hour of the timer's messages, before any start (so no real tick joins
// them), shows as an hour.
TEST(WindowsDialog, ClockCountsHours)
{
    RunningDialog run;
    // Each WM_TIMER with id 1 adds a second, so 3600 messages make one hour.
    for (int i = 0; i < 3600; ++i) {
        PostMessageW(run.window(), WM_TIMER, 1, 0);
    }
    // All 3600 messages are handled before the clock's text is read.
    run.sync();
    EXPECT_EQ(utf8(textOf(run.control(IDC_CLOCK))), "01:00:00");
}

// --- the sweep's messages --------------------------------------------------

TEST(WindowsDialog, EndBoxShowsItsDetailsThenTheDialogCloses)
{
    StandInScript script;
    script.endMessage = "操作完成，程序将关闭";
    script.endParts.informative =
        "共检测 2 个地址：1 个可达，1 个不可达\n用时：00:00:00\n结果已保存到：C:\\velmora-tests\\hosts-20260102.xlsx";
    script.endParts.details = "不可达的地址：\n主机!B3  192.0.2.1  5 秒内没有回复";
    script.closeAfterEnd = true;
    RunningDialog run(script);
    run.offerSheets();
    run.clickEntry(0, 30);
    run.click(IDC_START_WORK);

    const ShownPrompt end = run.waitForPrompt(0);
    EXPECT_EQ(utf8(end.text.text), script.endMessage);
    EXPECT_EQ(utf8(end.caption), "提示");
    EXPECT_EQ(utf8(end.text.informative), script.endParts.informative);
    EXPECT_EQ(utf8(end.text.details), script.endParts.details);
    ASSERT_EQ(end.buttons.size(), 1u);
    EXPECT_EQ(utf8(end.buttons[0]), "确定");
    // Until the box is answered, the dialog stays open even though the sweep has ended.
    EXPECT_FALSE(run.ended()) << "the dialog waits for the box";

    RunningDialog::answer(end, IDOK);
    EXPECT_TRUE(waitFor([&] { return run.ended(); })) << "a finished sweep closes the dialog";
}

TEST(WindowsDialog, AFailureLeavesTheDialogReadyToChooseAgain)
{
    StandInScript script;
    script.endMessage = "打开标签[Broken]失败";
    script.endParts.informative = "工作表「Broken」无法读取。";
    script.endParts.details = "xl/worksheets/sheet2.xml: not well-formed";
    script.endParts.statusAfter = "打开标签[Broken]失败";
    RunningDialog run(script);
    run.offerSheets();
    run.clickEntry(0, 30);
    run.click(IDC_START_WORK);
    const ShownPrompt failure = run.waitForPrompt(0);
    EXPECT_EQ(utf8(failure.text.details), script.endParts.details);
    RunningDialog::answer(failure, IDOK);
    // After the failure box, the status field shows the script's statusAfter text.
    EXPECT_TRUE(waitFor([&] { return utf8(textOf(run.control(IDC_STATUS))) == "打开标签[Broken]失败"; }));
    EXPECT_FALSE(run.ended());
}

// A sweep's message waits while the exit question is open, and after 是 it
// is not shown at all.
TEST(WindowsDialog, AMessageWaitsForTheExitQuestion)
{
    StandInScript script;
    script.endMessage = "操作完成，程序将关闭";
    RunningDialog run(script);
    run.offerSheets();
    run.clickEntry(0, 30);
    PostMessageW(run.window(), WM_CLOSE, 0, 0);
    const ShownPrompt question = run.waitForPrompt(0);
    // The start comes through while the question is open, as a click
    // queued before it would.
    run.dialog().OnStartWork();
    ASSERT_TRUE(waitFor([&] { return !run.sweep().ticked().empty(); }));
    // Gives the end message time in which it would have opened if it did not wait.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run.promptsShown(), 1u) << "the end message waited";
    RunningDialog::answer(question, IDNO);
    // The end message opens as the second box, right after the question is dismissed.
    EXPECT_EQ(utf8(run.waitForPrompt(1).text.text), script.endMessage) << "and came after 否";
}

// --- the file choice -------------------------------------------------------

TEST(WindowsDialog, FileDialogFiltersAndTheRememberedFolder)
{
    const auto filters = excelFileFilters();
    // Each filter is a label and its pattern, with .xlsx first and .xlsm second.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(utf8(filters[0].first), "Excel文件(*.xlsx)");
    EXPECT_EQ(utf8(filters[0].second), "*.xlsx");
    EXPECT_EQ(utf8(filters[1].first), "Excel启用宏的工作簿(*.xlsm)");
    EXPECT_EQ(utf8(filters[1].second), "*.xlsm");

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring appData = std::wstring(temp) + L"velmora-appdata";
    const std::wstring folder = std::wstring(temp) + L"velmora-chosen";
    CreateDirectoryW(appData.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    // APPDATA is pointed at a fresh temporary folder and its settings file is removed, so no
    // folder is remembered when the test starts.
    SetEnvironmentVariableW(L"APPDATA", appData.c_str());
    DeleteFileW((appData + L"\\Velmora\\velmora.ini").c_str());
    EXPECT_EQ(rememberedFolder(), L"");
    {
        // Leaving the scope ends the dialog through its destructor, after the choice has been
        // made.
        RunningDialog run;
        run.offerSheets(folder + L"\\hosts.xlsx");
    }
    EXPECT_EQ(utf8(rememberedFolder()), utf8(folder)) << "kept for the next run";
    RemoveDirectoryW(folder.c_str());
    // Once the folder is removed, rememberedFolder returns empty instead of the stored path.
    EXPECT_EQ(rememberedFolder(), L"") << "a folder that is gone is not offered";
}

// Cancelling the system's own file dialog starts nothing.
TEST(WindowsDialog, CancelledFileDialogStartsNoSweep)
{
    RunningDialog run;
    run.dialog().setFileChooser({});
    run.click(IDC_SELECT_EXCEL);
    HWND chooser = nullptr;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<HWND> open = run.otherWindows();
        // The first visible window of the dialog's thread, other than the dialog itself, is taken
        // to be the file dialog.
        chooser = open.empty() ? nullptr : open.front();
        return chooser != nullptr;
    })) << "the file dialog did not open";
    EXPECT_FALSE(IsWindowEnabled(run.window())) << "the file dialog is modal to the dialog";
    // IDCANCEL closes the file dialog as its Cancel button would.
    PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(waitFor([&] { return !IsWindow(chooser); }));
    EXPECT_TRUE(run.sweep().started().empty());
    // After the cancel, the dialog is back in the idle state.
    expectState(run, kIdle);
}

}  // namespace
