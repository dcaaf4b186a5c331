#pragma once

#include "app/CellLists.h"
#include "app/PromptBox.h"
#include "sweep/DialogView.h"
#include "sweep/SweepController.h"
#include "sweep/SweepState.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The main window: offers the file choice and the sheet list, starts a sweep,
// shows its progress and the elapsed clock, and asks before exiting. It owns
// the state the sweep threads share and both threads; neither outlives it.
class CVelmoraDlg : public QDialog, public SweepState, public DialogView, public SweepObserver {
    Q_OBJECT

public:
    explicit CVelmoraDlg(QWidget* parent = nullptr);
    ~CVelmoraDlg() override;

    // Checks that ICMP can be sent; each sweep then starts its own probe
    // worker. When ICMP is refused it says so ("初始化失败", beneath it what
    // an administrator must do), prints on stderr how to grant the right and
    // returns false: the program then ends with a non-zero exit code.
    bool OnInitDialog();

    void OnSelectExcelFile();
    // What choosing path in the file dialog does (also for a file named on
    // the command line, as a desktop opens a workbook with Velmora). Until
    // the start, a new choice replaces the one before: the sweep waiting for
    // its start ends (it has written nothing) and the new file's sheets are
    // offered. During a sweep a choice does nothing.
    void openExcelFile(const QString& path);
    // Where the file dialog opens: the folder of the last file chosen, kept
    // between runs.
    QString fileDialogFolder() const;
    // The file dialogs' filters: the prescribed .xlsx entry, then .xlsm.
    static QStringList excelNameFilters();
    void OnStartWork();
    void OnOkCommand();
    void OnCancelCommand();
    void onAbout();
    void OnTimer();

    // DialogView: called from the sweep threads, carried out on this
    // dialog's thread in the order they were made.
    void SetStatusText(const std::string& text) override;
    void AddSheetName(const std::string& name) override;
    // A hidden sheet is listed with a mark after its name: the user may not
    // know it is there, nor why its addresses are swept.
    void AddSheet(const std::string& name, xlsx::SheetState state) override;
    void EnableSelectButton(bool on) override;
    void EnableStartButton(bool on) override;
    void EnableSheetList(bool on) override;
    void ShowMessage(const std::string& text) override;
    bool offerSaveElsewhere(const std::string& text, std::string* path) override;
    bool offersSheetsAgain() const override { return true; }
    bool savesWithoutAddresses() const override { return false; }
    void CloseDialog() override;

    // SweepObserver, from the sweep threads: each probe, comparison and
    // history (for the cells the end message's details name), the moment
    // before the copy is written (the exit question takes back what it
    // promised) and the settled outcome.
    void probed(const ProbeJob& job, int resultCode, const ProbeDetail& detail) override;
    void compared(const ProbeJob& job, PreviousVerdict previous) override;
    void cellHistory(const CellHistory& cell) override;
    void beforeSave() override;
    void settled(const SweepResult& result) override;
    // How the sweep stands now.
    SweepOutcome outcome() const { return m_sweep.outcome(); }

    // Test seams. A file chooser returns the chosen absolute path, or an empty
    // string when the choice was cancelled. The recorder sees every DialogView
    // call as it takes effect: ("status"|"sheet"|"select"|"start"|"list"|
    // "message"|"close", its argument).
    using FileChooser = std::function<QString()>;
    using ViewRecorder = std::function<void(const QString& operation, const QString& argument)>;
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }
    // Where to save the painted workbook after a failed save; empty: cancelled.
    void setSaveChooser(FileChooser chooser) { m_saveChooser = std::move(chooser); }
    void setMessageHook(MessageHook hook) { m_messageHook = std::move(hook); }
    void setViewRecorder(ViewRecorder recorder) { m_viewRecorder = std::move(recorder); }

    int32_t m_nElapsedSeconds = 0;
    int32_t m_nHours = 0;
    int32_t m_nMinutes = 0;
    int32_t m_nSeconds = 0;
    int32_t m_nSecondsInHour = 0;
    QString m_strElapsed;
    QIcon m_hIcon;
    QListWidget* m_sheetList = nullptr;
    QPushButton* m_btnSelect = nullptr;
    QPushButton* m_btnStart = nullptr;
    QLabel* m_staticStatus = nullptr;
    QLabel* m_staticClock = nullptr;

public slots:
    // Enter must never end the dialog, and Esc or the close box must ask first.
    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    QLabel* addStatic(const QString& text, int x, int y, int width, int height);
    QLabel* addSunkenStatic(const char* objectName, int x, int y, int width, int height);
    QString chooseExcelFile();
    void record(const char* operation, const QString& argument) const;
    void enableLater(QWidget* control, const char* operation, bool on);
    QMessageBox::StandardButton prompt(const PromptText& text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton);
    QMessageBox::StandardButton askToExit(const PromptText& question);
    bool leavingWritesNothing() const;
    void withdrawExitPromise();
    void stopThreads();
    // Runs action on this dialog's thread and, with wait, waits for it; a stop
    // ends the wait. A sweep's messages wait until any open question has
    // been answered (afterQuestions); what must happen before the sweep goes
    // on does not.
    void runOnDialogThread(std::function<void()> action, bool wait, bool afterQuestions);
    void runWhenNoQuestionIsOpen(std::function<void()> action, bool wait)
    {
        runOnDialogThread(std::move(action), wait, true);
    }
    PromptText withDetails(const QString& message, const SweepResult& result) const;
    SweepResult settledResult() const;
    PromptText endMessage(const QString& message, const SweepResult& result) const;
    static QString failureSubject(const SweepResult& result);
    static QString failureStatus(const SweepResult& result);
    QString fittedStatus(const QString& text) const;
    void showStatus(const QString& text);
    using SteadyTime = std::chrono::steady_clock::time_point;
    // Stops the clock at the sweep's end: when the copy was in place, else at
    // fallback (the moment a failure was reported).
    void stopClock(SteadyTime fallback);
    void runQuestionsWaiting();
    void questionClosed();
    void onSheetPressed(QListWidgetItem* item);
    void onSheetClicked(QListWidgetItem* item);
    QString chooseSavePath();
    bool confirmReplacingTodaysCopy();
    void letGoOfTodaysCopy();
    QString copyName(const std::string& path) const;

    QTimer* m_timer = nullptr;
    // How long the sweep took, for the end message and the clock alike: from
    // the start to the moment the copy was in place (or the sweep failed),
    // never the time a box stayed open after that.
    SteadyTime m_sweepStartedAt{};
    qint64 m_sweepMs = 0;
    // A click on a row's text ticks it as a click on its box does: the check
    // state when the button went down tells whether the box took the click.
    QListWidgetItem* m_pressedItem = nullptr;
    Qt::CheckState m_pressedState = Qt::Unchecked;
    // The cells the end message's details name; the sweep threads fill it.
    CellLists m_listedCells;
    // The day of the sweep under way, for the cells its history names.
    LocalDate m_sweepDate;
    // The outcome the coordinator settled last, for the message it asks for.
    mutable std::mutex m_csSettled;
    SweepResult m_settled;
    QAction* m_aboutAction = nullptr;
    // Declared after the state it drives, so it is destroyed (and its
    // threads joined) first.
    SweepController m_sweep{this, this, this};
    FileChooser m_fileChooser;
    FileChooser m_saveChooser;
    // Questions open now (nested ones count); what waits for them to close.
    int m_openQuestions = 0;
    std::vector<std::function<void()>> m_afterQuestions;
    // The exit question while it is open, and whether it was taken back: it
    // says leaving writes nothing, which stops being true once the copy is
    // being written.
    QMessageBox* m_exitQuestion = nullptr;
    bool m_exitQuestionWithdrawn = false;
    bool m_copyBeingSaved = false;
    MessageHook m_messageHook;
    ViewRecorder m_viewRecorder;
    // Today's dated copy, which the user agreed to replace, held open so the
    // sweep can still compare with it once the new copy has taken its name;
    // its name and time, for the end message.
    int m_todaysCopyFd = -1;
    QString m_todaysCopyPath;
    QString m_todaysCopyName;
    QString m_todaysCopyTime;
};
