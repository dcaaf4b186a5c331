#pragma once

#include "app/PromptBox.h"
#include "sweep/DialogView.h"
#include "sweep/SweepController.h"
#include "sweep/SweepState.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QString>
#include <QTimer>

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
    void OnStartWork();
    void OnOkCommand();
    void OnCancelCommand();
    void onAbout();
    void OnTimer();

    // DialogView: called from the sweep threads, carried out on this
    // dialog's thread in the order they were made.
    void SetStatusText(const std::string& text) override;
    void AddSheetName(const std::string& name) override;
    void EnableSelectButton(bool on) override;
    void EnableStartButton(bool on) override;
    void EnableSheetList(bool on) override;
    void ShowMessage(const std::string& text) override;
    bool offerSaveElsewhere(const std::string& text, std::string* path) override;
    bool offersSheetsAgain() const override { return true; }
    void CloseDialog() override;

    // SweepObserver, from the sweep threads: each probe (for the end
    // message's list of unreachable cells) and the settled outcome.
    void probed(const ProbeJob& job, int resultCode, const ProbeDetail& detail) override;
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
    void stopThreads();
    // Runs action on this dialog's thread, after any open question has been
    // answered, and waits for it; a stop ends the wait.
    void runWhenNoQuestionIsOpen(std::function<void()> action, bool wait);
    PromptText withDetails(const QString& message, const SweepResult& result) const;
    SweepResult settledResult() const;
    PromptText endMessage(const QString& message, const SweepResult& result) const;
    static QString failureSubject(const SweepResult& result);
    QString unreachableList(qint64 unreachable) const;
    void stopClock();
    void questionClosed();
    void onSheetPressed(QListWidgetItem* item);
    void onSheetClicked(QListWidgetItem* item);
    QString chooseSavePath();

    QTimer* m_timer = nullptr;
    // How long the sweep took, for the end message: from the start to the
    // end of the probes and the save.
    QElapsedTimer m_sweepTime;
    qint64 m_sweepMs = 0;
    // A click on a row's text ticks it as a click on its box does: the check
    // state when the button went down tells whether the box took the click.
    QListWidgetItem* m_pressedItem = nullptr;
    Qt::CheckState m_pressedState = Qt::Unchecked;
    // The unreachable cells of the sweep, for the end message's details
    // (the first kListedUnreachable of them; the worker fills it).
    struct UnreachableCell {
        int32_t sheetIndex;
        int32_t row;
        int32_t column;
        std::string text;
        QString reason;
    };
    // The outcome the coordinator settled last, for the message it asks for.
    mutable std::mutex m_csSettled;
    SweepResult m_settled;
    mutable std::mutex m_csUnreachable;
    std::vector<UnreachableCell> m_unreachable;
    QAction* m_aboutAction = nullptr;
    // Declared after the state it drives, so it is destroyed (and its
    // threads joined) first.
    SweepController m_sweep{this, this, this};
    FileChooser m_fileChooser;
    FileChooser m_saveChooser;
    // Questions open now (nested ones count); what waits for them to close.
    int m_openQuestions = 0;
    std::vector<std::function<void()>> m_afterQuestions;
    MessageHook m_messageHook;
    ViewRecorder m_viewRecorder;
};
