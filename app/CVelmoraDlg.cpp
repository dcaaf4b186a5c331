#include "app/CVelmoraDlg.h"

#include "app/CAboutDlg.h"
#include "app/DialogUnits.h"
#include "app/FailureReasons.h"
#include "probe/Probe.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A sweep thread waiting for the user to dismiss a message.
struct MessageWait {
    std::mutex mutex;
    std::condition_variable dismissed;
    bool done = false;

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        dismissed.notify_all();
    }
};

const char kFolderKey[] = "fileDialog/lastFolder";

QSettings velmoraSettings()
{
    return QSettings(QStringLiteral("Velmora"), QStringLiteral("velmora"));
}

// "hh:mm:ss", as the dialog's clock shows time.
QString clockText(qint64 seconds)
{
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
}

QString fileNameOf(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// After the name of a sheet whose tab the workbook hides; the sweep is sent
// the name alone, by the sheet's place in the list.
QString hiddenMark(xlsx::SheetState state)
{
    switch (state) {
    case xlsx::SheetState::Hidden:
        return QStringLiteral("（隐藏）");
    case xlsx::SheetState::VeryHidden:
        return QStringLiteral("（深度隐藏）");
    case xlsx::SheetState::Visible:
        break;
    }
    return {};
}

// "今天 09:12", or the date as well for a copy last written on another day.
QString writtenAt(const QDateTime& time)
{
    return time.date() == QDate::currentDate() ? QStringLiteral("今天 %1").arg(time.toString(QStringLiteral("HH:mm")))
                                               : time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

CVelmoraDlg::CVelmoraDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_hIcon(QStringLiteral(":/velmora/velmora.png"))
{
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(m_hIcon);
    setFont(velmoraDialogFont());
    createControls();

    m_aboutAction = new QAction(QStringLiteral("关于 Velmora(&A)..."), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    connect(m_aboutAction, &QAction::triggered, this, &CVelmoraDlg::onAbout);
    addAction(m_aboutAction);
    // Linux window managers offer no system menu to extend, so the about item
    // lives in the dialog's own context menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("clockTimer"));
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &CVelmoraDlg::OnTimer);
}

CVelmoraDlg::~CVelmoraDlg()
{
    stopThreads();
    letGoOfTodaysCopy();
}

void CVelmoraDlg::createControls()
{
    const DialogUnits du(font());
    setFixedSize(du.toPixels(154, 226));

    // Alt and a letter press each button; the letter of 选择Excel文件 is its
    // own E, so the text reads as it always did.
    m_btnSelect = new QPushButton(QStringLiteral("选择&Excel文件"), this);
    m_btnSelect->setObjectName(QStringLiteral("selectButton"));
    m_btnSelect->setGeometry(du.toPixels(6, 96, 67, 24));
    connect(m_btnSelect, &QPushButton::clicked, this, &CVelmoraDlg::OnSelectExcelFile);

    m_sheetList = new QListWidget(this);
    m_sheetList->setObjectName(QStringLiteral("sheetList"));
    m_sheetList->setGeometry(du.toPixels(6, 124, 141, 64));
    m_sheetList->setSortingEnabled(false);
    m_sheetList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_sheetList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sheetList->setUniformItemSizes(true);
    connect(m_sheetList, &QListWidget::itemPressed, this, &CVelmoraDlg::onSheetPressed);
    connect(m_sheetList, &QListWidget::itemClicked, this, &CVelmoraDlg::onSheetClicked);

    m_btnStart = new QPushButton(QStringLiteral("开始工作(&S)"), this);
    m_btnStart->setObjectName(QStringLiteral("startButton"));
    m_btnStart->setGeometry(du.toPixels(80, 96, 67, 24));
    connect(m_btnStart, &QPushButton::clicked, this, &CVelmoraDlg::OnStartWork);

    m_staticStatus = addSunkenStatic("statusLine", 6, 191, 141, 15);
    addStatic(QStringLiteral("1、自动找到Excel中的IP地址"), 6, 18, 105, 8);
    addStatic(QStringLiteral("3、将ping的通的单元格背景色置为白色"), 6, 54, 141, 8);
    addStatic(QStringLiteral("4、将ping不通的单元格背景色置为红色"), 6, 68, 141, 8);
    addStatic(QStringLiteral("功能描述："), 6, 4, 41, 8);
    m_staticClock = addSunkenStatic("clock", 6, 208, 141, 15);
    addStatic(QStringLiteral("5、保存生成添加时间信息的新文件"), 6, 82, 137, 8);
    addStatic(QStringLiteral("2、每个IP地址尝试ping三次，只要有一次失败就算做不通"), 6, 32, 141, 17);

    m_btnSelect->setEnabled(true);
    m_btnStart->setEnabled(false);
    m_sheetList->setEnabled(false);
}

QLabel* CVelmoraDlg::addStatic(const QString& text, int x, int y, int width, int height)
{
    const DialogUnits du(font());
    auto* label = new QLabel(text, this);
    label->setGeometry(du.toPixels(x, y, width, height));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

QLabel* CVelmoraDlg::addSunkenStatic(const char* objectName, int x, int y, int width, int height)
{
    const DialogUnits du(font());
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(du.toPixels(x, y, width, height));
    label->setAlignment(Qt::AlignCenter);
    label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    return label;
}

bool CVelmoraDlg::OnInitDialog()
{
    std::string why;
    if (!canSendIcmp(&why)) {
        std::fprintf(stderr, "velmora: cannot send ICMP echo requests: %s\n", why.c_str());
        // Before the window is shown, so the box has no window to sit on:
        // without an owner it is centred on the screen. The user can do
        // nothing about it; an administrator can, and the box says how.
        const PromptText prompt{QStringLiteral("初始化失败"),
                                QStringLiteral("Velmora没有发送ping（回显请求）的权限，所以无法检测地址。\n\n"
                                               "请管理员任选一种方法授予这个权限，然后重新启动Velmora：\n"
                                               "一、重新安装Velmora的软件包，安装时会授予这个权限；\n"
                                               "二、按“显示详情...”中的命令，为程序授予发送权限，"
                                               "或允许您所在的用户组发送ping。"),
                                QString::fromStdString(why)};
        showPrompt(nullptr, prompt, QMessageBox::Ok, QMessageBox::NoButton, m_messageHook);
        return false;
    }
    m_bStop = false;
    m_btnSelect->setEnabled(true);
    m_btnStart->setEnabled(false);
    m_sheetList->setEnabled(false);
    return true;
}

QString CVelmoraDlg::chooseExcelFile()
{
    if (m_fileChooser) {
        return m_fileChooser();
    }
    // No file-must-exist rule: a typed name of a missing file is accepted and
    // the sweep then reports that it cannot open it.
    QFileDialog dialog(this, QString(), fileDialogFolder());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(excelNameFilters());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
}

QStringList CVelmoraDlg::excelNameFilters()
{
    // The prescribed entry first; macro workbooks are swept alike (their
    // macros copied untouched), and typing such a name always worked.
    return {QStringLiteral("Excel文件(*.xlsx)"), QStringLiteral("Excel启用宏的工作簿(*.xlsm)")};
}

QString CVelmoraDlg::fileDialogFolder() const
{
    const QString folder = velmoraSettings().value(QLatin1String(kFolderKey)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void CVelmoraDlg::OnSelectExcelFile()
{
    openExcelFile(chooseExcelFile());
}

void CVelmoraDlg::openExcelFile(const QString& path)
{
    // Once started, the sweep owns the path and the workbook until it ends.
    if (path.isEmpty() || m_bStartRequested) {
        return;
    }
    if (m_sweep.running()) {
        // Still opening, or waiting for the start: nothing is written before
        // the start, so the earlier choice ends at once, leaving no file.
        m_sweep.stop();
        m_sweep.wait();
        // What it asked of the dialog meanwhile is done before the new
        // file's sheets arrive.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    const QFileInfo chosen(path);
    velmoraSettings().setValue(QLatin1String(kFolderKey), chosen.absolutePath());
    m_sheetList->clear();
    m_btnStart->setEnabled(false);
    m_sheetList->setEnabled(false);
    // The status line is free until the start: it names the chosen file.
    showStatus(QStringLiteral("已选择：%1").arg(chosen.fileName()));
    m_staticStatus->setToolTip(chosen.absoluteFilePath());
    // The day the coordinator names the copy for as it opens the workbook:
    // the cells' history is told as of that day.
    m_sweepDate = todayLocal();
    m_sweep.start(chosen.absoluteFilePath().toStdString());
}

void CVelmoraDlg::OnStartWork()
{
    m_selectedSheets.clear();
    m_nSelectedCount = 0;
    const int entries = std::min(static_cast<int>(m_nSheetCount), m_sheetList->count());
    for (int i = 0; i < entries; ++i) {
        if (m_sheetList->item(i)->checkState() == Qt::Checked) {
            m_selectedSheets.push_back(i + 1);
        }
    }
    m_nSelectedCount = static_cast<int32_t>(m_selectedSheets.size());
    if (m_nSelectedCount == 0) {
        prompt({QStringLiteral("请先在列表中勾选需要操作的数据页"), {}, {}}, QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    if (!confirmReplacingTodaysCopy()) {
        return;
    }
    m_btnStart->setEnabled(false);
    m_sheetList->setEnabled(false);
    m_btnSelect->setEnabled(false);
    m_listedCells.clear();
    m_copyInPlaceAt = SteadyTime{};
    m_copyBeingSaved = false;
    m_sweepStartedAt = std::chrono::steady_clock::now();
    m_staticClock->setText(QStringLiteral("00:00:00"));
    m_nElapsedSeconds = 0;
    m_timer->start();
    m_sweep.begin(m_selectedSheets);
}

// A rerun on the same day replaces the day's copy, which may be the one
// somebody already looked at: the user says so first. What the new copy
// changes against it is then told as against any earlier copy, which is why
// it is held open: the save renames the new copy over its name.
bool CVelmoraDlg::confirmReplacingTodaysCopy()
{
    letGoOfTodaysCopy();
    const QFileInfo today(QString::fromStdString(m_strExcelPath));
    if (!today.isFile()) {
        return true;
    }
    const QString name = today.fileName();
    const QString time = writtenAt(today.lastModified());
    const PromptText question{QStringLiteral("%1 已生成过结果文件「%2」，是否替换？").arg(time, name),
                              QStringLiteral("选择“是”开始工作，结束时说明与它相比的变化；"
                                             "选择“否”不开始，已有的文件保持不变。"),
                              {}};
    if (prompt(question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return false;
    }
    m_todaysCopyFd = ::open(m_strExcelPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    m_todaysCopyPath = today.absoluteFilePath();
    m_todaysCopyName = name;
    m_todaysCopyTime = time;
    // Without the descriptor (a copy removed meanwhile) nothing is compared,
    // and the end message still says the copy was replaced.
    if (m_todaysCopyFd >= 0) {
        m_todaysCopyKept = "/proc/self/fd/" + std::to_string(m_todaysCopyFd);
    }
    return true;
}

// Only while the coordinator waits for the start, or has ended: it reads
// the kept path once the start is given.
void CVelmoraDlg::letGoOfTodaysCopy()
{
    if (m_todaysCopyFd >= 0) {
        ::close(m_todaysCopyFd);
    }
    m_todaysCopyFd = -1;
    m_todaysCopyKept.clear();
    m_todaysCopyPath.clear();
    m_todaysCopyName.clear();
    m_todaysCopyTime.clear();
}

// The name the user knows a copy by: today's replaced copy is read through
// its descriptor, whose path says nothing.
QString CVelmoraDlg::copyName(const std::string& path) const
{
    if (!m_todaysCopyKept.empty() && path == m_todaysCopyKept) {
        return m_todaysCopyName;
    }
    return fileNameOf(path);
}

void CVelmoraDlg::onSheetPressed(QListWidgetItem* item)
{
    m_pressedItem = item;
    m_pressedState = item ? item->checkState() : Qt::Unchecked;
}

void CVelmoraDlg::onSheetClicked(QListWidgetItem* item)
{
    // Unchanged since the press: the click fell on the name, not the box.
    if (item && item == m_pressedItem && item->checkState() == m_pressedState) {
        item->setCheckState(m_pressedState == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    m_pressedItem = nullptr;
}

void CVelmoraDlg::probed(const ProbeJob& job, int resultCode, const ProbeDetail& detail)
{
    m_listedCells.noteProbed(job, resultCode, detail);
}

void CVelmoraDlg::compared(const ProbeJob& job, PreviousVerdict previous)
{
    m_listedCells.noteCompared(job, previous);
}

void CVelmoraDlg::cellHistory(const CellHistory& cell)
{
    m_listedCells.noteHistory(cell, m_sweepDate);
}

void CVelmoraDlg::beforeSave()
{
    withdrawExitPromise();
}

void CVelmoraDlg::OnOkCommand() {}

void CVelmoraDlg::OnCancelCommand()
{
    PromptText question{QStringLiteral("是否确认退出？"), {}, {}};
    if (leavingWritesNothing()) {
        question.informative = QStringLiteral("现在退出不会生成新文件，已有的文件保持不变");
    }
    if (askToExit(question) == QMessageBox::Yes) {
        done(QDialog::Rejected);
    }
}

// Nothing is written before the painted workbook is saved: leaving until
// then leaves no new file, and an earlier one of the same name as it was.
bool CVelmoraDlg::leavingWritesNothing() const
{
    return m_sweep.running() && m_sweep.outcome() != SweepOutcome::Completed && !m_copyBeingSaved;
}

// The exit question, kept at hand while it is open so that it can be taken
// back; a question taken back was answered by nobody.
QMessageBox::StandardButton CVelmoraDlg::askToExit(const PromptText& question)
{
    m_exitQuestionWithdrawn = false;
    const MessageHook answerer = m_messageHook;
    const MessageHook tracked = [this, answerer](QMessageBox& box) {
        m_exitQuestion = &box;
        const auto answer = answerer ? answerer(box) : static_cast<QMessageBox::StandardButton>(box.exec());
        m_exitQuestion = nullptr;
        return answer;
    };
    ++m_openQuestions;
    const QMessageBox::StandardButton answer = showPrompt(this, question, QMessageBox::Yes | QMessageBox::No,
                                                          QMessageBox::No, tracked);
    questionClosed();
    return m_exitQuestionWithdrawn ? QMessageBox::NoButton : answer;
}

// The copy is about to be written: an open exit question would promise what
// is no longer so, and is taken back before the first byte; the end message
// follows once it is gone. The sweep waits for this.
void CVelmoraDlg::withdrawExitPromise()
{
    runOnDialogThread(
        [this] {
            if (m_bStop) {
                return;
            }
            m_copyBeingSaved = true;
            if (m_exitQuestion) {
                m_exitQuestionWithdrawn = true;
                m_exitQuestion->done(QMessageBox::NoButton);
            }
        },
        true, false);
}

void CVelmoraDlg::onAbout()
{
    // Counted as a question: a sweep's message waits until the box is gone.
    ++m_openQuestions;
    CAboutDlg about(this);
    about.exec();
    questionClosed();
}

void CVelmoraDlg::OnTimer()
{
    const int32_t s = ++m_nElapsedSeconds;
    m_nHours = s / 3600;
    m_nSecondsInHour = s % 3600;
    m_nMinutes = m_nSecondsInHour / 60;
    m_nSeconds = m_nSecondsInHour % 60;
    m_strElapsed = clockText(s);
    m_staticClock->setText(m_strElapsed);
    // The copy is in place: the clock stops at that moment, also while a
    // box keeps the end message waiting.
    if (m_copyInPlaceAt.load() != SteadyTime{}) {
        stopClock(m_copyInPlaceAt.load());
    }
}

// Enter presses the push button that has the focus, as on Windows; anywhere
// else it is the dialog's OK command, which does nothing. (Qt would press
// whichever button last had the focus.)
void CVelmoraDlg::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !qobject_cast<QPushButton*>(focusWidget())) {
        OnOkCommand();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CVelmoraDlg::accept()
{
    OnOkCommand();
}

void CVelmoraDlg::reject()
{
    OnCancelCommand();
}

void CVelmoraDlg::done(int result)
{
    // The sweep threads start winding down at once; the destructor joins them.
    m_sweep.stop();
    m_timer->stop();
    QDialog::done(result);
}

void CVelmoraDlg::record(const char* operation, const QString& argument) const
{
    if (m_viewRecorder) {
        m_viewRecorder(QString::fromLatin1(operation), argument);
    }
}

QMessageBox::StandardButton CVelmoraDlg::prompt(const PromptText& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    ++m_openQuestions;
    const QMessageBox::StandardButton answer = showPrompt(this, text, buttons, defaultButton, m_messageHook);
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
    QMetaObject::invokeMethod(
        this, [this] { runQuestionsWaiting(); }, Qt::QueuedConnection);
}

void CVelmoraDlg::runQuestionsWaiting()
{
    if (m_openQuestions > 0) {
        return;  // another question opened meanwhile; its close runs them
    }
    std::vector<std::function<void()>> waiting;
    waiting.swap(m_afterQuestions);
    for (const std::function<void()>& action : waiting) {
        action();
    }
}

// The status line is centred: a text wider than the line would lose both
// ends, the words and the counts. A long sheet or file name gives way
// instead, shortened in its middle; the whole text is the tooltip.
QString CVelmoraDlg::fittedStatus(const QString& text) const
{
    const QFontMetrics metrics(m_staticStatus->font());
    const int room = m_staticStatus->contentsRect().width() - m_staticStatus->margin() * 2 -
                     metrics.horizontalAdvance(QLatin1Char(' '));
    if (metrics.horizontalAdvance(text) <= room) {
        return text;
    }
    // "正在处理[NAME] 3/8", "打开标签[NAME]失败": the name is between the first
    // "[" and the last "]"; "已选择：NAME": after the first "：".
    qsizetype nameStart = text.indexOf(QLatin1Char('[')) + 1;
    qsizetype nameEnd = text.lastIndexOf(QLatin1Char(']'));
    if (nameStart <= 0 || nameEnd < nameStart) {
        nameStart = text.indexOf(QStringLiteral("：")) + 1;
        nameEnd = text.size();
    }
    if (nameStart <= 0) {
        return metrics.elidedText(text, Qt::ElideMiddle, room);
    }
    const QString before = text.left(nameStart);
    const QString after = text.mid(nameEnd);
    const int nameRoom = std::max(0, room - metrics.horizontalAdvance(before + after));
    return before + metrics.elidedText(text.mid(nameStart, nameEnd - nameStart), Qt::ElideMiddle, nameRoom) + after;
}

void CVelmoraDlg::showStatus(const QString& text)
{
    m_staticStatus->setText(fittedStatus(text));
    m_staticStatus->setToolTip(text);
}

// What the status line says once a failure's message is closed, so that it
// no longer names a file or progress that came to nothing.
QString CVelmoraDlg::failureStatus(const SweepResult& result)
{
    switch (result.failedStep) {
    case Step::ReadSheet:
        return QString::fromStdString(result.failureMessage);
    case Step::Save:
        return QStringLiteral("保存Excel文件失败，没有生成新文件");
    case Step::StartEngine:
    case Step::LockWorkbook:
    case Step::DatedName:
    case Step::OpenWorkbook:
    case Step::None:
        break;
    }
    return QStringLiteral("未能打开：%1").arg(fileNameOf(result.workbook));
}

void CVelmoraDlg::SetStatusText(const std::string& text)
{
    QMetaObject::invokeMethod(
        this,
        [this, t = QString::fromStdString(text)] {
            showStatus(t);
            record("status", t);
        },
        Qt::QueuedConnection);
}

void CVelmoraDlg::AddSheetName(const std::string& name)
{
    AddSheet(name, xlsx::SheetState::Visible);
}

void CVelmoraDlg::AddSheet(const std::string& name, xlsx::SheetState state)
{
    QMetaObject::invokeMethod(
        this,
        [this, n = QString::fromStdString(name) + hiddenMark(state)] {
            auto* item = new QListWidgetItem(n);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            m_sheetList->addItem(item);
            record("sheet", n);
        },
        Qt::QueuedConnection);
}

void CVelmoraDlg::enableLater(QWidget* control, const char* operation, bool on)
{
    QMetaObject::invokeMethod(
        this,
        [this, control, operation, on] {
            control->setEnabled(on);
            record(operation, on ? QStringLiteral("on") : QStringLiteral("off"));
        },
        Qt::QueuedConnection);
}

void CVelmoraDlg::EnableSelectButton(bool on)
{
    enableLater(m_btnSelect, "select", on);
}

void CVelmoraDlg::EnableStartButton(bool on)
{
    enableLater(m_btnStart, "start", on);
}

void CVelmoraDlg::EnableSheetList(bool on)
{
    enableLater(m_sheetList, "list", on);
}

void CVelmoraDlg::runOnDialogThread(std::function<void()> action, bool wait, bool afterQuestions)
{
    auto done = std::make_shared<MessageWait>();
    auto run = [this, action = std::move(action), done, afterQuestions] {
        // A finished sweep's message must not stack on a question the user
        // is still answering (the exit question, say): it waits its turn.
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
    if (QThread::currentThread() == thread()) {
        run();
        return;
    }
    QMetaObject::invokeMethod(this, run, Qt::QueuedConnection);
    if (!wait) {
        return;
    }
    // Wait for the user, but never past a stop request: the dialog joins this
    // thread when it ends and must not wait on a message nobody will dismiss.
    std::unique_lock<std::mutex> lock(done->mutex);
    while (!done->done && !m_bStop) {
        done->dismissed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// The end message: the counts, how long the sweep took and where the
// result went, with every unreachable cell in its details.
PromptText CVelmoraDlg::endMessage(const QString& message, const SweepResult& result) const
{
    const qint64 reachable = result.reachable;
    const qint64 unreachable = result.unreachable;
    // Each count stays on one line with its words; the lines may wrap
    // between them.
    PromptText prompt{message,
                      QStringLiteral("%1：%2，%3\n用时：%4\n结果已保存到：%5")
                          .arg(unbroken(QStringLiteral("共检测 %1 个地址").arg(reachable + unreachable)),
                               unbroken(QStringLiteral("%1 个可达").arg(reachable)),
                               unbroken(QStringLiteral("%1 个不可达").arg(unreachable)), clockText(m_sweepMs / 1000),
                               QString::fromStdString(result.outputPath)),
                      m_listedCells.details(*this, result)};
    // Not when the copy went elsewhere after a failed save: today's stands.
    if (!m_todaysCopyPath.isEmpty() &&
        QFileInfo(QString::fromStdString(result.outputPath)).absoluteFilePath() == m_todaysCopyPath) {
        prompt.informative +=
            QStringLiteral("\n已替换%1 生成的结果文件「%2」").arg(m_todaysCopyTime, m_todaysCopyName);
    }
    if (!result.previousPath.empty()) {
        prompt.informative += QStringLiteral("\n与上次结果 %1 相比：%2，%3，%4")
                                  .arg(copyName(result.previousPath),
                                       unbroken(QStringLiteral("%1 个新不可达").arg(result.newlyUnreachable)),
                                       unbroken(QStringLiteral("%1 个恢复可达").arg(result.backAgain)),
                                       unbroken(QStringLiteral("%1 个新地址").arg(result.newAddresses)));
    } else if (!result.previousError.empty()) {
        prompt.informative += QStringLiteral("\n无法与上次的结果比较：上次的结果文件无法读取。");
        prompt.details += (prompt.details.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                          QString::fromStdString(result.previousError);
    }
    // A sheet of an earlier copy that could not be read: its cells are not
    // compared, and the user is told which copy and sheet, and why beneath.
    if (!result.passedOverSheets.empty()) {
        QStringList skipped;
        for (const PassedOverSheet& sheet : result.passedOverSheets) {
            skipped << QStringLiteral("%1 的标签[%2]").arg(copyName(sheet.path), QString::fromStdString(sheet.sheet));
            prompt.details += (prompt.details.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                              QString::fromStdString(sheet.reason);
        }
        prompt.informative += QStringLiteral("\n%1 个地址未比较，已跳过无法读取的 %2")
                                  .arg(result.notCompared)
                                  .arg(skipped.join(QStringLiteral("、")));
    }
    // Formulas the workbook's writer left uncomputed, which Velmora could
    // not compute either: not probed, each named in the details.
    if (const auto& formulas = result.uncomputedFormulas; !formulas.empty()) {
        prompt.informative += QStringLiteral(
                                  "\n有 %1 个公式单元格没有保存计算结果，未检测；请先用电子表格程序打开并保存工作簿。")
                                  .arg(static_cast<qint64>(formulas.size()));
        for (const UncomputedFormulaCell& cell : formulas) {
            prompt.details += (prompt.details.isEmpty() ? QStringLiteral("") : QStringLiteral("\n")) +
                              QStringLiteral("[%1] %2：%3")
                                  .arg(QString::fromStdString(cell.sheet),
                                       QString::fromStdString(xlsx::cellReference(cell.row, cell.column)),
                                       QString::fromStdString(cell.reason));
        }
    }
    // By the earlier dated copies: down for a week or more.
    if (const qint64 longDown = result.downAWeekOrMore; longDown != 0) {
        prompt.informative += QLatin1Char('\n') +
                              unbroken(
                                  QStringLiteral("%1 个地址已连续 %2 天以上不可达").arg(longDown).arg(kLongDownDays));
    }
    return prompt;
}

// What failed, as the failure's sentence names it.
QString CVelmoraDlg::failureSubject(const SweepResult& result)
{
    switch (result.failedStep) {
    case Step::ReadSheet:
        return QStringLiteral("工作表「%1」").arg(QString::fromStdString(result.failedSheet));
    case Step::DatedName:
    case Step::Save:
        return QStringLiteral("结果文件「%1」").arg(fileNameOf(MakeDatedPath(result.workbook, result.date)));
    case Step::StartEngine:
    case Step::LockWorkbook:
    case Step::OpenWorkbook:
    case Step::None:
        break;
    }
    return QStringLiteral("文件「%1」").arg(fileNameOf(result.workbook));
}

// The end message says what was done and where it went; a failure says
// why, in the user's words, with the technical account in the details.
PromptText CVelmoraDlg::withDetails(const QString& message, const SweepResult& result) const
{
    switch (result.outcome) {
    case Outcome::Completed:
        return endMessage(message, result);
    case Outcome::Failed:
        return {message,
                failureSentence(result.failedStep, result.failureCode, result.failureErrno, failureSubject(result)),
                QString::fromStdString(result.failureReason)};
    case Outcome::None:
    case Outcome::Running:
    case Outcome::Stopped:
        break;
    }
    return {message, {}, {}};
}

void CVelmoraDlg::stopClock(SteadyTime fallback)
{
    if (!m_timer->isActive()) {
        return;
    }
    m_timer->stop();
    const SteadyTime copyInPlace = m_copyInPlaceAt.load();
    const SteadyTime end = copyInPlace != SteadyTime{} ? copyInPlace : fallback;
    m_sweepMs = std::max<qint64>(0,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(end - m_sweepStartedAt).count());
    // The clock and the end message show the same whole seconds.
    m_nElapsedSeconds = static_cast<int32_t>(m_sweepMs / 1000);
    m_strElapsed = clockText(m_nElapsedSeconds);
    m_staticClock->setText(m_strElapsed);
}

void CVelmoraDlg::settled(const SweepResult& result)
{
    std::lock_guard<std::mutex> lock(m_csSettled);
    m_settled = result;
}

SweepResult CVelmoraDlg::settledResult() const
{
    std::lock_guard<std::mutex> lock(m_csSettled);
    return m_settled;
}

void CVelmoraDlg::ShowMessage(const std::string& text)
{
    const QString message = QString::fromStdString(text);
    const SteadyTime reportedAt = std::chrono::steady_clock::now();
    // The coordinator settles the outcome, and a failure's reason, before it
    // asks for the message, so the end is known by what happened, not by the
    // words that say it.
    const SweepResult result = settledResult();
    runWhenNoQuestionIsOpen(
        [this, message, reportedAt, result] {
            // Once the dialog is ending nobody is left to read the message.
            if (m_bStop) {
                return;
            }
            // Every message of a sweep marks its end or a failure: the clock
            // stops, and the end message can say how long it took.
            stopClock(reportedAt);
            record("message", message);
            prompt(withDetails(message, result), QMessageBox::Ok, QMessageBox::NoButton);
            if (result.outcome == Outcome::Failed) {
                showStatus(failureStatus(result));
            }
        },
        true);
}

QString CVelmoraDlg::chooseSavePath()
{
    if (m_saveChooser) {
        return m_saveChooser();
    }
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The copy keeps its workbook's kind: a macro workbook saved as .xlsx
    // is one Excel refuses to open.
    const QFileInfo dated(QString::fromStdString(m_strExcelPath));
    const QStringList filters = excelNameFilters();
    const bool macros = dated.suffix().compare(QLatin1String("xlsm"), Qt::CaseInsensitive) == 0;
    dialog.setNameFilters(macros ? QStringList{filters.constLast()} : QStringList{filters.constFirst()});
    dialog.setDefaultSuffix(macros ? QStringLiteral("xlsm") : QStringLiteral("xlsx"));
    dialog.selectFile(dated.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
}

bool CVelmoraDlg::offerSaveElsewhere(const std::string& text, std::string* path)
{
    auto chosen = std::make_shared<std::string>();
    const QString message = QString::fromStdString(text);
    const SteadyTime reportedAt = std::chrono::steady_clock::now();
    const SweepResult result = settledResult();
    runWhenNoQuestionIsOpen(
        [this, message, chosen, reportedAt, result] {
            if (m_bStop) {
                return;
            }
            // The sweep is over: the clock stops, and the result is still
            // there to be saved somewhere else; the time the user takes to
            // choose the place is not the sweep's.
            stopClock(reportedAt);
            record("offer", message);
            PromptText question = withDetails(message, result);
            question.informative += QStringLiteral("\n\n是否把结果另存到其他位置？");
            if (prompt(question, QMessageBox::Save | QMessageBox::Discard, QMessageBox::Save) == QMessageBox::Save) {
                *chosen = chooseSavePath().toStdString();
            }
            if (chosen->empty()) {
                showStatus(QStringLiteral("已放弃结果，没有生成新文件"));
            }
        },
        true);
    *path = *chosen;
    return true;
}

void CVelmoraDlg::CloseDialog()
{
    runWhenNoQuestionIsOpen(
        [this] {
            record("close", QString());
            done(QDialog::Rejected);
        },
        false);
}

void CVelmoraDlg::stopThreads()
{
    m_sweep.stop();
    m_sweep.wait();
}
