#pragma once

#include "app-windows/CheckList.h"
#include "app-windows/PromptBox.h"
#include "app-windows/SweepPort.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The main dialog on Windows, from template 102: offers the file choice and
// the sheet list, starts a sweep, shows its progress and the elapsed clock,
// and asks before exiting. It shows a sweep through the SweepView
// operations, which the sweep's threads call; every one of them is carried
// out on the dialog's thread, in the order it was made. It owns its sweep,
// whose threads never outlive it.
class CVelmoraDlg : public SweepView {
public:
    explicit CVelmoraDlg(const SweepPortFactory& makePort);
    ~CVelmoraDlg() override;
    CVelmoraDlg(const CVelmoraDlg&) = delete;
    CVelmoraDlg& operator=(const CVelmoraDlg&) = delete;

    // Runs the dialog modally on the calling thread until it ends; IDCANCEL.
    INT_PTR DoModal();
    // The dialog's window while it runs.
    HWND window() const { return m_window.load(); }

    // Test seams. A file chooser returns the chosen full path, empty when
    // the choice was cancelled; an observer sees every box as it opens.
    using FileChooser = std::function<std::wstring()>;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }
    void setPromptObserver(PromptObserver observer) { m_promptObserver = std::move(observer); }

    void OnSelectExcelFile();
    // What choosing path does. Until the start a new choice replaces the one
    // before: the sweep waiting for its start ends (it has written nothing)
    // and the new file's sheets are offered. During a sweep it does nothing.
    void openExcelFile(const std::wstring& path);
    void OnStartWork();
    void OnOkCommand();
    void OnCancelCommand();
    void OnTimer();

    // SweepView, called from the sweep's threads.
    void SetStatusText(const std::string& text) override;
    void AddSheetName(const std::string& name) override;
    void EnableSelectButton(bool on) override;
    void EnableStartButton(bool on) override;
    void EnableSheetList(bool on) override;
    void ShowMessage(const std::string& text) override;
    void CloseDialog() override;

    int32_t m_nElapsedSeconds = 0;
    int32_t m_nHours = 0;
    int32_t m_nMinutes = 0;
    int32_t m_nSeconds = 0;
    int32_t m_nSecondsInHour = 0;
    std::wstring m_strElapsed;
    HICON m_hIcon = nullptr;
    CheckList m_sheetList;
    HWND m_btnSelect = nullptr;
    HWND m_btnStart = nullptr;
    HWND m_staticStatus = nullptr;
    HWND m_staticClock = nullptr;
    bool m_bStartRequested = false;
    std::vector<int32_t> m_selectedSheets;
    int32_t m_nSelectedCount = 0;

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    void addAboutItem();
    void OnCommand(WORD id);
    bool OnSysCommand(WPARAM id);
    void OnPaint();
    void onAbout();
    void endDialog();

    using SteadyTime = std::chrono::steady_clock::time_point;
    void stopClock(SteadyTime end);
    void showClock(int32_t seconds);
    void showStatus(const std::wstring& text);
    std::wstring fittedStatus(const std::wstring& text) const;
    std::wstring chooseExcelFile();
    int prompt(const PromptText& text, PromptButtons buttons);
    void questionClosed();
    void runQuestionsWaiting();
    // Runs action on the dialog's thread; with wait the caller waits for it
    // to be done, or for the dialog to end. A sweep's messages wait until
    // every open box has been closed (afterQuestions).
    void runOnDialogThread(std::function<void()> action, bool wait, bool afterQuestions);
    void post(std::function<void()> action);
    void runAction(LPARAM posted);
    void runPosted();
    void enableLater(HWND* control, bool on);

    std::unique_ptr<SweepPort> m_port;
    // Read by the sweep's threads as they post their calls.
    std::atomic<HWND> m_window{nullptr};
    DWORD m_dialogThread = 0;
    // Set once the dialog is ending: nobody is left to read a message.
    std::atomic<bool> m_ending{false};
    SteadyTime m_sweepStartedAt{};
    bool m_clockRunning = false;
    // Boxes open now (nested ones count), and what waits for them to close.
    int m_openQuestions = 0;
    std::vector<std::function<void()>> m_afterQuestions;
    FileChooser m_fileChooser;
    PromptObserver m_promptObserver;
};
