#include "app/CVelmoraDlg.h"

#include "app/CAboutDlg.h"
#include "app/DialogUnits.h"
#include "app/FailureReasons.h"
#include "probe/Probe.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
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

// The end message's details list this many unreachable cells at most; a
// report of every one is the command line's job (velmora-sweep --report).
constexpr size_t kListedUnreachable = 1000;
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
                                               "二、按“显示详细信息”中的命令，为程序授予发送权限，"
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
    dialog.setNameFilter(QStringLiteral("Excel文件(*.xlsx)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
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
    m_staticStatus->setText(QStringLiteral("已选择：%1").arg(chosen.fileName()));
    m_staticStatus->setToolTip(chosen.absoluteFilePath());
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
    m_btnStart->setEnabled(false);
    m_sheetList->setEnabled(false);
    m_btnSelect->setEnabled(false);
    {
        std::lock_guard<std::mutex> lock(m_csUnreachable);
        m_unreachable.clear();
    }
    m_sweep.begin(m_selectedSheets);
    m_staticClock->setText(QStringLiteral("00:00:00"));
    m_nElapsedSeconds = 0;
    m_timer->start();
    m_sweepTime.start();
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
    if (job.reachable) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_csUnreachable);
    if (m_unreachable.size() < kListedUnreachable) {
        m_unreachable.push_back(
            {job.sheetIndex, job.row, job.column, job.text, unreachableSentence(resultCode, detail)});
    }
}

void CVelmoraDlg::OnOkCommand() {}

void CVelmoraDlg::OnCancelCommand()
{
    PromptText question{QStringLiteral("是否确认退出？"), {}, {}};
    // Nothing is written before the painted workbook is saved: leaving now
    // leaves no new file, and an earlier one of the same name as it was.
    if (m_sweep.running() && m_sweep.outcome() != SweepOutcome::Completed) {
        question.informative = QStringLiteral("现在退出不会生成新文件，已有的文件保持不变");
    }
    if (prompt(question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        done(QDialog::Rejected);
    }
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
    std::vector<std::function<void()>> waiting;
    waiting.swap(m_afterQuestions);
    for (const std::function<void()>& action : waiting) {
        action();
    }
}

void CVelmoraDlg::SetStatusText(const std::string& text)
{
    QMetaObject::invokeMethod(
        this,
        [this, t = QString::fromStdString(text)] {
            m_staticStatus->setText(t);
            record("status", t);
        },
        Qt::QueuedConnection);
}

void CVelmoraDlg::AddSheetName(const std::string& name)
{
    QMetaObject::invokeMethod(
        this,
        [this, n = QString::fromStdString(name)] {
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

void CVelmoraDlg::runWhenNoQuestionIsOpen(std::function<void()> action, bool wait)
{
    auto done = std::make_shared<MessageWait>();
    auto run = [this, action = std::move(action), done] {
        // A finished sweep's message must not stack on a question the user
        // is still answering (the exit question, say): it waits its turn.
        if (m_openQuestions > 0) {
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
    PromptText prompt{message,
                      QStringLiteral("共检测 %1 个地址：%2 个可达，%3 个不可达\n用时：%4\n结果已保存到：%5")
                          .arg(reachable + unreachable)
                          .arg(reachable)
                          .arg(unreachable)
                          .arg(clockText((m_sweepMs + 500) / 1000))
                          .arg(QString::fromStdString(result.outputPath)),
                      unreachableList(result.unreachable)};
    if (!result.previousPath.empty()) {
        prompt.informative += QStringLiteral("\n与上次结果 %1 相比：%2 个新不可达，%3 个恢复可达，%4 个新地址")
                                  .arg(fileNameOf(result.previousPath))
                                  .arg(result.newlyUnreachable)
                                  .arg(result.backAgain)
                                  .arg(result.newAddresses);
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
            skipped << QStringLiteral("%1 的标签[%2]").arg(fileNameOf(sheet.path), QString::fromStdString(sheet.sheet));
            prompt.details += (prompt.details.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                              QString::fromStdString(sheet.reason);
        }
        prompt.informative += QStringLiteral("\n%1 个地址未比较，已跳过无法读取的 %2")
                                  .arg(result.notCompared)
                                  .arg(skipped.join(QStringLiteral("、")));
    }
    // By the earlier dated copies: down for a week or more.
    if (const qint64 longDown = result.downAWeekOrMore; longDown != 0) {
        prompt.informative += QStringLiteral("\n%1 个地址已连续 %2 天以上不可达").arg(longDown).arg(kLongDownDays);
    }
    return prompt;
}

// "[主机] B5 10.0.0.9：5秒内没有回应", one line per cell, in the order the
// sweep scans them.
QString CVelmoraDlg::unreachableList(qint64 unreachable) const
{
    std::vector<UnreachableCell> cells;
    {
        std::lock_guard<std::mutex> lock(m_csUnreachable);
        cells = m_unreachable;
    }
    if (cells.empty()) {
        return {};
    }
    std::sort(cells.begin(), cells.end(), [](const UnreachableCell& a, const UnreachableCell& b) {
        return std::tie(a.sheetIndex, a.column, a.row) < std::tie(b.sheetIndex, b.column, b.row);
    });
    QString list = QStringLiteral("不可达的地址：");
    for (const UnreachableCell& cell : cells) {
        list += QStringLiteral("\n[%1] %2 %3：%4")
                    .arg(QString::fromStdString(sheetNameAt(*this, cell.sheetIndex)),
                         QString::fromStdString(xlsx::cellReference(cell.row, cell.column)),
                         QString::fromStdString(cell.text), cell.reason);
    }
    const qint64 more = unreachable - static_cast<qint64>(cells.size());
    if (more > 0) {
        list += QStringLiteral("\n另有 %1 个未列出").arg(more);
    }
    return list;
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

void CVelmoraDlg::stopClock()
{
    if (m_timer->isActive()) {
        m_timer->stop();
        m_sweepMs = m_sweepTime.elapsed();
    }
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
    // The coordinator settles the outcome, and a failure's reason, before it
    // asks for the message, so the end is known by what happened, not by the
    // words that say it.
    const SweepResult result = settledResult();
    runWhenNoQuestionIsOpen(
        [this, message, result] {
            // Once the dialog is ending nobody is left to read the message.
            if (m_bStop) {
                return;
            }
            // Every message of a sweep marks its end or a failure: the clock
            // stops, and the end message can say how long it took.
            stopClock();
            record("message", message);
            prompt(withDetails(message, result), QMessageBox::Ok, QMessageBox::NoButton);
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
    dialog.setNameFilter(QStringLiteral("Excel文件(*.xlsx)"));
    dialog.setDefaultSuffix(QStringLiteral("xlsx"));
    dialog.selectFile(QFileInfo(QString::fromStdString(m_strExcelPath)).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
}

bool CVelmoraDlg::offerSaveElsewhere(const std::string& text, std::string* path)
{
    auto chosen = std::make_shared<std::string>();
    const QString message = QString::fromStdString(text);
    const SweepResult result = settledResult();
    runWhenNoQuestionIsOpen(
        [this, message, chosen, result] {
            if (m_bStop) {
                return;
            }
            // The sweep is over: the clock stops, and the result is still
            // there to be saved somewhere else.
            stopClock();
            record("offer", message);
            PromptText question = withDetails(message, result);
            question.informative += QStringLiteral("\n\n是否把结果另存到其他位置？");
            if (prompt(question, QMessageBox::Save | QMessageBox::Discard, QMessageBox::Save) == QMessageBox::Save) {
                *chosen = chooseSavePath().toStdString();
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
