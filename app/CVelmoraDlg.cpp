#include "CVelmoraDlg.h"

#include "CAboutDlg.h"
#include "DialogUnits.h"
#include "Probe.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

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

}  // namespace

CVelmoraDlg::CVelmoraDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_hIcon(QStringLiteral(":/velmora/velmora.png"))
{
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(m_hIcon);
    setFont(resolveDialogFont(QStringLiteral("黑体"), 12));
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

    m_btnSelect = new QPushButton(QStringLiteral("选择Excel文件"), this);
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

    m_btnStart = new QPushButton(QStringLiteral("开始工作"), this);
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
        // without an owner it is centred on the screen.
        showPrompt(nullptr, QStringLiteral("初始化失败\n\n") + QString::fromStdString(why), QMessageBox::Ok,
                   QMessageBox::NoButton, m_messageHook);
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
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Excel文件(*.xlsx)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
}

void CVelmoraDlg::OnSelectExcelFile()
{
    openExcelFile(chooseExcelFile());
}

void CVelmoraDlg::openExcelFile(const QString& path)
{
    // One sweep at a time: the running coordinator owns the path and the
    // workbook until it ends, so a second choice meanwhile starts nothing.
    if (path.isEmpty() || m_sweep.running()) {
        return;
    }
    m_sweep.start(QFileInfo(path).absoluteFilePath().toStdString());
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
        prompt(QStringLiteral("请先在列表中勾选需要操作的数据页"), QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    m_btnStart->setEnabled(false);
    m_sheetList->setEnabled(false);
    m_sweep.begin(m_selectedSheets);
    m_staticClock->setText(QStringLiteral("00:00:00"));
    m_nElapsedSeconds = 0;
    m_timer->start();
}

void CVelmoraDlg::OnOkCommand() {}

void CVelmoraDlg::OnCancelCommand()
{
    QString question = QStringLiteral("是否确认退出？");
    // Nothing is written before the painted workbook is saved: leaving now
    // leaves no new file, and an earlier one of the same name as it was.
    if (m_sweep.running() && m_outcome.load() != Outcome::Completed) {
        question += QStringLiteral("\n现在退出不会生成新文件，已有的文件保持不变");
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
    m_strElapsed = QString::asprintf("%02d:%02d:%02d", m_nHours, m_nMinutes, m_nSeconds);
    m_staticClock->setText(m_strElapsed);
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

QMessageBox::StandardButton CVelmoraDlg::prompt(const QString& text, QMessageBox::StandardButtons buttons,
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

// The end message says what was done and where it went; a failure says why.
QString CVelmoraDlg::withDetails(const QString& message) const
{
    if (message == QStringLiteral("操作完成，程序将关闭")) {
        const qint64 reachable = m_nReachableCount.load();
        const qint64 unreachable = m_nUnreachableCount.load();
        QString text = message + QStringLiteral("\n\n共检测 %1 个地址：%2 个可达，%3 个不可达\n结果已保存到：%4")
                                     .arg(reachable + unreachable)
                                     .arg(reachable)
                                     .arg(unreachable)
                                     .arg(QString::fromStdString(m_strExcelPath));
        if (!m_previousPath.empty()) {
            text += QStringLiteral("\n与上次结果 %1 相比：%2 个新不可达，%3 个恢复可达，%4 个新地址")
                        .arg(QFileInfo(QString::fromStdString(m_previousPath)).fileName())
                        .arg(m_nNewlyUnreachable.load())
                        .arg(m_nBackAgain.load())
                        .arg(m_nNewAddresses.load());
        } else if (!m_previousError.empty()) {
            text += QStringLiteral("\n无法与上次结果比较：%1").arg(QString::fromStdString(m_previousError));
        }
        return text;
    }
    // The sweep thread records the reason before it asks for the message.
    if (!m_failureReason.empty() && message.toStdString() == m_failureMessage) {
        return message + QStringLiteral("\n\n") + QString::fromStdString(m_failureReason);
    }
    return message;
}

void CVelmoraDlg::ShowMessage(const std::string& text)
{
    const QString message = QString::fromStdString(text);
    runWhenNoQuestionIsOpen(
        [this, message] {
            // Once the dialog is ending nobody is left to read the message.
            if (m_bStop) {
                return;
            }
            record("message", message);
            prompt(withDetails(message), QMessageBox::Ok, QMessageBox::NoButton);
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
    runWhenNoQuestionIsOpen(
        [this, message, chosen] {
            if (m_bStop) {
                return;
            }
            // The sweep is over: the clock stops, and the result is still
            // there to be saved somewhere else.
            m_timer->stop();
            record("offer", message);
            const QString question = message + QStringLiteral("\n\n") + QString::fromStdString(m_failureReason) +
                                     QStringLiteral("\n\n是否把结果另存到其他位置？");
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
