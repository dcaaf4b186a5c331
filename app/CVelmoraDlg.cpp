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
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_hIcon(QStringLiteral(":/velmora/velmora.png"))
{
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(m_hIcon);
    setFont(ResolveDialogFont(QStringLiteral("黑体"), 12));
    createControls();

    m_aboutAction = new QAction(QStringLiteral("关于 Velmora(&A)..."), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    connect(m_aboutAction, &QAction::triggered, this, &CVelmoraDlg::OnAbout);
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
    if (m_initialised)
        return true;
    std::string why;
    if (!CanSendIcmp(&why)) {
        std::fprintf(stderr, "velmora: cannot send ICMP echo requests: %s\n", why.c_str());
        // Before the window is shown, so the box has no window to sit on:
        // without an owner it is centred on the screen.
        ShowPrompt(nullptr, QStringLiteral("初始化失败\n\n") + QString::fromStdString(why), QMessageBox::Ok,
                   QMessageBox::NoButton, m_messageHook);
        return false;
    }
    m_bStop = false;
    m_btnSelect->setEnabled(true);
    m_btnStart->setEnabled(false);
    m_sheetList->setEnabled(false);
    m_initialised = true;
    return true;
}

QString CVelmoraDlg::chooseExcelFile()
{
    if (m_fileChooser)
        return m_fileChooser();
    // No file-must-exist rule: a typed name of a missing file is accepted and
    // the sweep then reports that it cannot open it.
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Excel文件(*.xlsx)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
}

void CVelmoraDlg::OnSelectExcelFile()
{
    const QString path = chooseExcelFile();
    // One sweep at a time: the running coordinator owns the path and the
    // workbook until it ends, so a second choice meanwhile starts nothing.
    if (path.isEmpty() || m_sweep.running())
        return;
    m_sweep.start(path.toStdString());
}

void CVelmoraDlg::OnStartWork()
{
    m_selectedSheets.clear();
    m_nSelectedCount = 0;
    const int entries = std::min(static_cast<int>(m_nSheetCount), m_sheetList->count());
    for (int i = 0; i < entries; ++i) {
        if (m_sheetList->item(i)->checkState() == Qt::Checked)
            m_selectedSheets.push_back(i + 1);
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

void CVelmoraDlg::OnOkCommand()
{
}

void CVelmoraDlg::OnCancelCommand()
{
    if (prompt(QStringLiteral("是否确认退出？"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
        QMessageBox::Yes)
        done(QDialog::Rejected);
}

void CVelmoraDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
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
    if (m_viewRecorder)
        m_viewRecorder(QString::fromLatin1(operation), argument);
}

QMessageBox::StandardButton CVelmoraDlg::prompt(const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    return ShowPrompt(this, text, buttons, defaultButton, m_messageHook);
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

void CVelmoraDlg::ShowMessage(const std::string& text)
{
    const QString message = QString::fromStdString(text);
    if (QThread::currentThread() == thread()) {
        record("message", message);
        prompt(message, QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    auto wait = std::make_shared<MessageWait>();
    QMetaObject::invokeMethod(
        this,
        [this, wait, message] {
            // Once the dialog is ending nobody is left to read the message.
            if (!m_bStop) {
                record("message", message);
                prompt(message, QMessageBox::Ok, QMessageBox::NoButton);
            }
            wait->finish();
        },
        Qt::QueuedConnection);
    // Wait for the user, but never past a stop request: the dialog joins this
    // thread when it ends and must not wait on a message nobody will dismiss.
    std::unique_lock<std::mutex> lock(wait->mutex);
    while (!wait->done && !m_bStop)
        wait->dismissed.wait_for(lock, std::chrono::milliseconds(50));
}

void CVelmoraDlg::CloseDialog()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            record("close", QString());
            done(QDialog::Rejected);
        },
        Qt::QueuedConnection);
}

void CVelmoraDlg::stopThreads()
{
    m_sweep.stop();
    m_sweep.wait();
}
