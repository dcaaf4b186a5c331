#include "app/CVelmoraDlg.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ProgressRuns.h"
#include "tests/support/TestNetwork.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTextLayout>
#include <QTime>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

const QString kDone = QStringLiteral("操作完成，程序将关闭");

QString datedName(const QString& stem, const QDate& date)
{
    return stem + date.toString(QStringLiteral("-yyyyMMdd")) + QStringLiteral(".xlsx");
}

class SweepEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = TestNetwork::skipReason();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        m_net = std::make_unique<TestNetwork>();
        ASSERT_TRUE(m_net->ok()) << m_net->error();
        // The dialog's threads are made from this thread, so they and their
        // pings live in the test network too.
        m_inClient = std::make_unique<TestNetwork::ClientScope>(*m_net);
        ASSERT_TRUE(m_inClient->entered());
        // A dot in the folder name must not be taken for the extension's.
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora.app-XXXXXX"));
        ASSERT_TRUE(m_dir->isValid());
    }

    void TearDown() override
    {
        m_inClient.reset();
        m_net.reset();
    }

    QString path(const QString& name) const { return m_dir->filePath(name); }

    // The file the sweep wrote beside the chosen one; empty when none.
    QString datedCopy(const QString& stem, const QDate& chosenOn) const
    {
        for (const QDate& date : {chosenOn, chosenOn.addDays(1)}) {
            if (QFile::exists(path(datedName(stem, date)))) {
                return path(datedName(stem, date));
            }
        }
        return {};
    }

    std::unique_ptr<TestNetwork> m_net;
    std::unique_ptr<TestNetwork::ClientScope> m_inClient;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Chooses the file, waits for the sheet list and ticks the given entries.
void chooseAndTick(CVelmoraDlg& dialog, const ViewLog& log, const QString& chosen, std::initializer_list<int> ticked)
{
    dialog.setFileChooser([chosen] { return chosen; });
    QTest::mouseClick(dialog.m_btnSelect, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("list on")); }));
    for (int entry : ticked) {
        ASSERT_LT(entry, dialog.m_sheetList->count());
        dialog.m_sheetList->item(entry)->setCheckState(Qt::Checked);
    }
}

// Shows the dialog, logged and its messages answered, and ticks the given
// entries of chosen's sheets, ready for the start.
void readyToStart(CVelmoraDlg& dialog, ViewLog& log, MessageAnswerer* answerer, const QString& chosen,
                  std::initializer_list<int> ticked)
{
    dialog.setViewRecorder(log.recorder());
    dialog.setMessageHook(answerer->hook());
    dialog.show();
    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_NO_FATAL_FAILURE(chooseAndTick(dialog, log, chosen, ticked));
}

// A whole sweep of chosen's first sheet through the dialog, its messages
// answered by answerer, until the dialog closes.
void sweepFirstSheet(const QString& chosen, MessageAnswerer* answerer)
{
    ViewLog log;
    CVelmoraDlg dialog;
    ASSERT_NO_FATAL_FAILURE(readyToStart(dialog, log, answerer, chosen, {0}));
    dialog.OnStartWork();
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));
}

// Starts a sweep of chosen's first sheet, presses Esc as it begins and waits
// until the dialog has closed.
void sweepAndPressEsc(CVelmoraDlg& dialog, const ViewLog& log, const QString& chosen)
{
    dialog.show();
    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_NO_FATAL_FAILURE(chooseAndTick(dialog, log, chosen, {0}));
    dialog.OnStartWork();
    dialog.reject();
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));
}

std::vector<std::string> standardStrings(const QStringList& texts)
{
    std::vector<std::string> strings;
    for (const QString& text : texts) {
        strings.push_back(text.toStdString());
    }
    return strings;
}

QStringList progress(const char* label, const QString& sheet, int count, int total)
{
    QStringList texts;
    for (int i = 1; i <= count; ++i) {
        texts << QStringLiteral("%1[%2] %3/%4").arg(QString::fromUtf8(label), sheet).arg(i).arg(total);
    }
    return texts;
}

TEST_F(SweepEndToEndTest, WholeSweepPaintsTheDatedCopy)
{
    const QString live = QString::fromStdString(m_net->liveHost());
    const QString silent = QString::fromStdString(m_net->silentHost());
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("dialog-sweep", chosen.toStdString(), {live.toStdString(), silent.toStdString()}));
    const std::string chosenBytes = readFile(chosen.toStdString());
    const QDate chosenOn = QDate::currentDate();
    // Set by scripts/screenshot.sh: where to save the dialog as the sweep ends.
    const QString screenshot = QString::fromLocal8Bit(std::getenv("VELMORA_SCREENSHOT"));

    ViewLog log;
    MessageAnswerer answerer;
    {
        CVelmoraDlg dialog;
        dialog.setViewRecorder(log.recorder());
        dialog.setMessageHook([&](QMessageBox& box) {
            if (!screenshot.isEmpty() && box.text() == kDone) {
                // The dialog with its end message over it, as the user sees
                // them, the details (each unreachable cell) opened.
                box.show();
                for (QAbstractButton* button : box.buttons()) {
                    if (box.buttonRole(button) == QMessageBox::ActionRole) {
                        button->click();
                    }
                }
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
                spinUntil([] { return false; }, std::chrono::milliseconds(300));
                const QRect area = dialog.frameGeometry().united(box.frameGeometry());
                const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                                  area.height());
                EXPECT_TRUE(shot.save(screenshot, "PNG"));
                box.hide();
            }
            return answerer.hook()(box);
        });
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(dialog.OnInitDialog());
        ASSERT_NO_FATAL_FAILURE(chooseAndTick(dialog, log, chosen, {0, 1}));
        EXPECT_TRUE(dialog.m_btnSelect->isEnabled()) << "another file may still be chosen";
        EXPECT_TRUE(dialog.m_btnStart->isEnabled());
        QTest::mouseClick(dialog.m_btnStart, Qt::LeftButton);
        EXPECT_FALSE(dialog.m_btnStart->isEnabled());
        EXPECT_FALSE(dialog.m_sheetList->isEnabled());
        ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.outcome(), SweepState::Outcome::Completed);
        EXPECT_FALSE(dialog.m_staticClock->text().isEmpty());
    }

    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenMessage endMessage = answerer.seen().front();
    const QStringList offered{QStringLiteral("sheet 主机"), QStringLiteral("sheet Sheet2"),
                              QStringLiteral("sheet 未选"), QStringLiteral("select on"),
                              QStringLiteral("start on"),   QStringLiteral("list on")};
    EXPECT_EQ(log.entries().mid(0, offered.size()), offered);
    EXPECT_EQ(log.entries().mid(log.entries().size() - 2),
              (QStringList{QStringLiteral("message ") + kDone, QStringLiteral("close")}));
    // Used range B3:D6 holds 8 texts, 4 of them addresses; Sheet2 holds 2
    // addresses. Both sheets are probed together; each sheet's progress
    // counts its own addresses, and its painting follows its probes.
    const QString hosts = QStringLiteral("主机");
    const QString second = QStringLiteral("Sheet2");
    const std::vector<std::string> statuses = standardStrings(log.of(QStringLiteral("status")));
    EXPECT_EQ(lastOfEachRun(statuses), (std::vector<std::string>{"正在处理[主机] 4/4", "正在绘制背景色[主机] 4/4",
                                                                 "正在处理[Sheet2] 2/2", "正在绘制背景色[Sheet2] 2/2"}));
    QStringList painting;
    for (const QString& status : log.of(QStringLiteral("status"))) {
        if (status.startsWith(QStringLiteral("正在绘制背景色"))) {
            painting << status;
        }
    }
    EXPECT_EQ(painting, progress("正在绘制背景色", hosts, 4, 4) + progress("正在绘制背景色", second, 2, 2));

    EXPECT_EQ(readFile(chosen.toStdString()), chosenBytes);
    const QString dated = datedCopy(QStringLiteral("hosts"), chosenOn);
    ASSERT_FALSE(dated.isEmpty()) << "no hosts-YYYYMMDD.xlsx beside the chosen file";
    // The end message keeps its text and says, beneath it, what was done and
    // how long it took; its details name each unreachable cell and why.
    EXPECT_EQ(endMessage.text, kDone);
    const QRegularExpression summary(
        QStringLiteral("^共检测 6 个地址：5 个可达，1 个不可达\n用时：00:00:(\\d\\d)\n结果已保存到：") +
        QRegularExpression::escape(dated) + QLatin1Char('$'));
    const QRegularExpressionMatch took = summary.match(endMessage.informative);
    ASSERT_TRUE(took.hasMatch()) << endMessage.informative.toStdString();
    // The silent host holds the sweep for its 5 s.
    EXPECT_GE(took.captured(1).toInt(), 5);
    EXPECT_LE(took.captured(1).toInt(), 30);
    EXPECT_EQ(endMessage.details, QStringLiteral("不可达的地址：\n[主机] B5 %1：5秒内没有回应").arg(silent));
    EXPECT_EQ(foreignWords(endMessage.text + endMessage.informative + endMessage.details, {dated}), QStringList());
    EXPECT_EQ(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "only the chosen file and its dated copy";
    // Worksheet 1 is 主机, 2 is Sheet2.
    EXPECT_TRUE(paintedCopy(chosen.toStdString(), dated.toStdString(),
                            {"1:B3:white", "1:B4:white", "1:B5:red", "1:D3:white", "2:A1:white", "2:A2:white"}));
}

// Two sheets, each with a silent address, probed together: the status line
// shows the first sheet until its silent address is decided and its cells
// are painted, and only then the second, each counting its own addresses.
TEST_F(SweepEndToEndTest, EachSheetsProgressCountsItsOwnAddresses)
{
    const std::string live = m_net->liveHost();
    const std::string silent = m_net->silentHost();
    const QString chosen = path(QStringLiteral("two.xlsx"));
    ASSERT_TRUE(makeWorkbook("layout", chosen.toStdString(),
                             {"[[\"甲\", {\"A1\": \"" + live + "\", \"A2\": \"" + silent +
                              "\", \"A3\": \"note\"}], [\"乙\", {\"A1\": \"" + silent + "\", \"A2\": \"" + live +
                              "\"}]]"}));
    ViewLog log;
    std::vector<std::pair<QString, qint64>> timed;
    QElapsedTimer clock;
    log.setObserver([&](const QString& entry) { timed.emplace_back(entry, clock.elapsed()); });
    MessageAnswerer answerer;
    CVelmoraDlg dialog;
    ASSERT_NO_FATAL_FAILURE(readyToStart(dialog, log, &answerer, chosen, {0, 1}));
    clock.start();
    dialog.OnStartWork();
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));

    const std::vector<std::string> statuses = standardStrings(log.of(QStringLiteral("status")));
    EXPECT_EQ(lastOfEachRun(statuses), (std::vector<std::string>{"正在处理[甲] 2/2", "正在绘制背景色[甲] 2/2",
                                                                 "正在处理[乙] 2/2", "正在绘制背景色[乙] 2/2"}));
    for (const ProgressRun& run : progressRuns(statuses)) {
        EXPECT_TRUE(run.rises) << run.last();
    }
    const auto shown = [&timed](const char* status) {
        return std::find_if(timed.begin(), timed.end(), [status](const auto& entry) {
            return entry.first == QStringLiteral("status ") + QString::fromUtf8(status);
        });
    };
    // The live address is decided at once; the silent one holds the sheet
    // at 1/2 for its 5 s, with the second sheet's probes done meanwhile.
    ASSERT_NE(shown("正在处理[甲] 1/2"), timed.end());
    ASSERT_NE(shown("正在处理[甲] 2/2"), timed.end());
    EXPECT_GE(shown("正在处理[甲] 2/2")->second, 4000);
    EXPECT_GT(shown("正在处理[乙] 2/2"), shown("正在绘制背景色[甲] 2/2"));
    EXPECT_EQ(answerer.texts(), QStringList{kDone});
}

// The dated name is locked while a sweep could still write it, not while
// its end message is read: a second instance sweeps the same workbook then.
TEST_F(SweepEndToEndTest, ASecondSweepMayBeginWhileTheFirstsEndMessageIsOpen)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("loopback", chosen.toStdString(), {"3"}));
    MessageAnswerer second(QMessageBox::Yes);
    bool secondSwept = false;
    MessageAnswerer first;
    const MessageHook answerFirst = first.hook();
    ViewLog log;
    CVelmoraDlg dialog;
    ASSERT_NO_FATAL_FAILURE(readyToStart(dialog, log, &first, chosen, {0}));
    dialog.setMessageHook([&](QMessageBox& box) {
        if (box.text() == kDone && !secondSwept) {
            secondSwept = true;
            sweepFirstSheet(chosen, &second);
        }
        return answerFirst(box);
    });
    dialog.OnStartWork();
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));

    EXPECT_EQ(first.texts(), QStringList{kDone});
    ASSERT_FALSE(second.seen().empty());
    EXPECT_EQ(second.seen().back().text, kDone) << second.seen().back().informative.toStdString();
    EXPECT_EQ(dialog.outcome(), SweepState::Outcome::Completed);
}

// Hidden sheets are listed with a mark after their name; ticked, they are
// swept under their own names.
TEST_F(SweepEndToEndTest, HiddenSheetsAreMarkedAndSweptUnderTheirOwnNames)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("layout", chosen.toStdString(),
                             {R"([["主机", {"A1": "127.0.0.1"}], ["备用", {"A1": "127.0.0.2"}, "hidden"],)"
                              R"( ["宏", {"A1": "127.0.0.3"}, "veryHidden"]])"}));
    ViewLog log;
    MessageAnswerer answerer;
    CVelmoraDlg dialog;
    ASSERT_NO_FATAL_FAILURE(readyToStart(dialog, log, &answerer, chosen, {1, 2}));
    QStringList listed;
    for (int i = 0; i < dialog.m_sheetList->count(); ++i) {
        listed << dialog.m_sheetList->item(i)->text();
    }
    EXPECT_EQ(listed, (QStringList{QStringLiteral("主机"), QStringLiteral("备用（隐藏）"), QStringLiteral("宏（深度隐藏）")}));
    dialog.OnStartWork();
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));

    EXPECT_EQ(lastOfEachRun(standardStrings(log.of(QStringLiteral("status")))),
              (std::vector<std::string>{"正在处理[备用] 1/1", "正在绘制背景色[备用] 1/1", "正在处理[宏] 1/1",
                                        "正在绘制背景色[宏] 1/1"}));
    EXPECT_EQ(answerer.texts(), QStringList{kDone});
    const QString dated = datedCopy(QStringLiteral("hosts"), QDate::currentDate());
    EXPECT_TRUE(paintedCopy(chosen.toStdString(), dated.toStdString(), {"2:A1:white", "3:A1:white"}));
}

// Ticks without an address write no copy: the box says so, the sheets stay
// offered, and ticking the sheet that holds the address then sweeps it.
TEST_F(SweepEndToEndTest, TicksWithoutAnAddressWriteNothingAndOfferTheSheetsAgain)
{
    const QString chosen = path(QStringLiteral("notes.xlsx"));
    ASSERT_TRUE(makeWorkbook("layout", chosen.toStdString(),
                             {R"([["备注", {"A1": "note", "B2": 7}], ["主机", {"A1": "127.0.0.1"}]])"}));
    const QDate chosenOn = QDate::currentDate();
    ViewLog log;
    MessageAnswerer answerer;
    CVelmoraDlg dialog;
    ASSERT_NO_FATAL_FAILURE(readyToStart(dialog, log, &answerer, chosen, {0}));
    dialog.OnStartWork();
    ASSERT_TRUE(spinUntil([&] { return !answerer.seen().empty() && dialog.m_btnStart->isEnabled(); }));

    const SeenMessage shown = answerer.seen().front();
    EXPECT_EQ(shown.text, QStringLiteral("勾选的工作表中没有找到IP地址，没有生成新文件。"));
    EXPECT_TRUE(shown.informative.isEmpty()) << shown.informative.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.m_btnSelect->isEnabled());
    EXPECT_TRUE(dialog.m_sheetList->isEnabled());
    EXPECT_FALSE(dialog.findChild<QTimer*>(QStringLiteral("clockTimer"))->isActive()) << "the clock stopped";
    EXPECT_EQ(datedCopy(QStringLiteral("notes"), chosenOn), QString());

    dialog.m_sheetList->item(1)->setCheckState(Qt::Checked);
    dialog.OnStartWork();
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(answerer.texts().constLast(), kDone);
    EXPECT_NE(datedCopy(QStringLiteral("notes"), chosenOn), QString());
}

TEST_F(SweepEndToEndTest, ExitAtAnyMomentLeavesTheEarlierResultOrTheCompleteOne)
{
    struct Case {
        const char* name;
        bool loopbackWorkbook;  // else the mixed workbook, whose third job is the silent host
        const char* exitOn;     // the view entry that triggers the exit
        bool start;
    };
    const Case kCases[] = {
        {"sheets offered", false, "list on", false},
        {"probing a silent host", false, "status 正在处理[主机] 3/4", true},
        {"painting", true, "status 正在绘制背景色[Loopback] 1/300", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString stem = QStringLiteral("exit-%1").arg(&c - kCases);
        const QString chosen = path(stem + QStringLiteral(".xlsx"));
        ASSERT_TRUE(c.loopbackWorkbook
                        ? makeWorkbook("loopback", chosen.toStdString(), {"300"})
                        : makeWorkbook("dialog-sweep", chosen.toStdString(), {m_net->liveHost(), m_net->silentHost()}));
        const std::string chosenBytes = readFile(chosen.toStdString());
        const QDate chosenOn = QDate::currentDate();
        // An earlier result of the same day.
        const QString earlierPath = path(datedName(stem, chosenOn));
        const std::string earlier = "an earlier result\n";
        {
            QFile file(earlierPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlier.data(), static_cast<qint64>(earlier.size()));
        }

        ViewLog log;
        MessageAnswerer answerer(QMessageBox::Yes);
        {
            CVelmoraDlg dialog;
            dialog.setViewRecorder(log.recorder());
            dialog.setMessageHook(answerer.hook());
            log.setObserver([&dialog, &c](const QString& entry) {
                if (entry == QString::fromUtf8(c.exitOn)) {
                    QMetaObject::invokeMethod(
                        &dialog, [&dialog] { dialog.reject(); }, Qt::QueuedConnection);
                }
            });
            dialog.show();
            ASSERT_TRUE(dialog.OnInitDialog());
            ASSERT_NO_FATAL_FAILURE(chooseAndTick(dialog, log, chosen, {0}));
            if (c.start) {
                dialog.OnStartWork();
            }
            ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));
        }  // raises the stop and joins both threads

        // The start asked first whether to replace the day's result (是).
        const std::vector<SeenMessage> seen = answerer.seen();
        ASSERT_EQ(seen.size(), c.start ? 2u : 1u);
        EXPECT_EQ(seen.front().text.contains(QStringLiteral("是否替换")), c.start);
        EXPECT_EQ(seen.back().text, QStringLiteral("是否确认退出？"));
        EXPECT_EQ(readFile(chosen.toStdString()), chosenBytes);
        // The earlier result as it was, or the complete new one: never a
        // plain or a partly painted copy. Before the start nothing is written.
        const QString dated = datedCopy(stem, chosenOn);
        ASSERT_FALSE(dated.isEmpty());
        // The question never lies: it says leaving writes nothing exactly
        // when leaving wrote nothing. A short sheet's paint can reach the
        // save before the question shows; it then promises nothing.
        const bool keptEarlier = readFile(dated.toStdString()) == earlier;
        EXPECT_EQ(seen.back().informative,
                  keptEarlier ? QStringLiteral("现在退出不会生成新文件，已有的文件保持不变") : QString());
        if (keptEarlier) {
            continue;
        }
        EXPECT_TRUE(c.start) << "a file was written before the sweep began";
        std::vector<std::string> paints;
        if (c.loopbackWorkbook) {
            for (int row = 1; row <= 300; ++row) {
                paints.push_back("1:A" + std::to_string(row) + ":white");
            }
        } else {
            paints = {"1:B3:white", "1:B4:white", "1:B5:red", "1:D3:white"};
        }
        EXPECT_TRUE(paintedCopy(chosen.toStdString(), dated.toStdString(), paints));
    }
}

// A rerun on the same day asks before it replaces the day's copy, naming
// its time; 否 starts nothing, 是 sweeps, and the end message says the copy
// was replaced and what changed against it.
TEST_F(SweepEndToEndTest, ASameDayRerunAsksAndTellsWhatChangedAgainstTheReplacedCopy)
{
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool replaced;
    };
    const Case kCases[] = {
        {"否 keeps the copy", QMessageBox::No, false},
        {"是 replaces it", QMessageBox::Yes, true},
    };
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("layout", chosen.toStdString(), {R"([["主机", {"A1": "127.0.0.1"}]])"}));
    MessageAnswerer firstRun;
    ASSERT_NO_FATAL_FAILURE(sweepFirstSheet(chosen, &firstRun));
    const QString today = datedName(QStringLiteral("hosts"), QDate::currentDate());
    const std::string firstCopy = readFile(path(today).toStdString());
    const QString writtenAt = QFileInfo(path(today)).lastModified().toString(QStringLiteral("HH:mm"));
    // A second address since: new against the day's copy.
    ASSERT_TRUE(makeWorkbook("layout", chosen.toStdString(),
                             {R"([["主机", {"A1": "127.0.0.1", "A2": "127.0.0.2"}]])"}));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MessageAnswerer answerer;
        answerer.answerTo(QStringLiteral("是否替换"), c.answer);
        ViewLog log;
        CVelmoraDlg dialog;
        ASSERT_NO_FATAL_FAILURE(readyToStart(dialog, log, &answerer, chosen, {0}));
        dialog.OnStartWork();
        ASSERT_TRUE(spinUntil([&] { return c.replaced ? !dialog.isVisible() : !answerer.seen().empty(); }));

        const std::vector<SeenMessage> seen = answerer.seen();
        ASSERT_EQ(seen.size(), c.replaced ? 2u : 1u);
        EXPECT_EQ(seen.front().text, QStringLiteral("今天 %1 已生成过结果文件「%2」，是否替换？").arg(writtenAt, today));
        EXPECT_EQ(seen.front().buttons, QMessageBox::Yes | QMessageBox::No);
        if (!c.replaced) {
            EXPECT_TRUE(dialog.m_btnStart->isEnabled()) << "the sheets stay offered";
            EXPECT_FALSE(dialog.findChild<QTimer*>(QStringLiteral("clockTimer"))->isActive());
            EXPECT_EQ(readFile(path(today).toStdString()), firstCopy);
            continue;
        }
        EXPECT_EQ(seen.back().text, kDone);
        EXPECT_TRUE(seen.back().informative.endsWith(
            QStringLiteral("\n已替换今天 %1 生成的结果文件「%2」\n与上次结果 %2 相比：0 个新不可达，0 个恢复可达，1 个新地址")
                .arg(writtenAt, today)))
            << seen.back().informative.toStdString();
        EXPECT_NE(readFile(path(today).toStdString()), firstCopy);
    }
}

// A sweep after an earlier day's says, beneath the end message, what changed
// since that day's copy.
TEST_F(SweepEndToEndTest, TheEndMessageCountsChangesSinceTheEarlierCopy)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("loopback", chosen.toStdString(), {"3"}));
    // An earlier day's copy that never painted these cells: all three are new.
    const QString earlier = path(QStringLiteral("hosts-20200101.xlsx"));
    ASSERT_TRUE(QFile::copy(chosen, earlier));

    MessageAnswerer answerer;
    ASSERT_NO_FATAL_FAILURE(sweepFirstSheet(chosen, &answerer));
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen().front().text, kDone);
    const QString end = answerer.seen().front().informative;
    EXPECT_TRUE(end.startsWith(QStringLiteral("共检测 3 个地址：3 个可达"))) << end.toStdString();
    EXPECT_TRUE(
        end.endsWith(QStringLiteral("\n与上次结果 hosts-20200101.xlsx 相比：0 个新不可达，0 个恢复可达，3 个新地址")))
        << end.toStdString();
}

// A sheet of the earlier copy that cannot be read is no news: its cells are
// not compared, and a line beneath the comparison names the copy and the
// sheet, with the reason in the details.
TEST_F(SweepEndToEndTest, TheEndMessageNamesTheEarlierCopysSheetPassedOver)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("loopback", chosen.toStdString(), {"3"}));
    const QString earlier = datedName(QStringLiteral("hosts"), QDate::currentDate().addDays(-1));
    ASSERT_TRUE(makeWorkbook("planted-copy", path(earlier).toStdString(),
                             {chosen.toStdString(), "xl/worksheets/sheet1.xml", "cut"}));

    MessageAnswerer answerer;
    ASSERT_NO_FATAL_FAILURE(sweepFirstSheet(chosen, &answerer));
    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenMessage& end = answerer.seen().front();
    EXPECT_TRUE(end.informative.endsWith(QStringLiteral("相比：0 个新不可达，0 个恢复可达，0 个新地址\n"
                                                        "3 个地址未比较，已跳过无法读取的 %1 的标签[Loopback]")
                                             .arg(earlier)))
        << end.informative.toStdString();
    EXPECT_TRUE(end.details.contains(QStringLiteral("cannot read sheet \"Loopback\""))) << end.details.toStdString();
}

// An address red in every earlier copy of the last week or more is counted
// beneath the comparison; one that names no host is red at once.
TEST_F(SweepEndToEndTest, TheEndMessageCountsAddressesDownAWeekOrMore)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    const QString earlier = datedName(QStringLiteral("hosts"), QDate::currentDate().addDays(-8));
    const std::string books =
        "{\"hosts.xlsx\": [[\"Hosts\", {\"A1\": \"127.0.0.1\", \"A2\": \"10.0.0.300\"}]], \"" + earlier.toStdString() +
        "\": [[\"Hosts\", {\"A1\": [\"127.0.0.1\", \"white\"], \"A2\": [\"10.0.0.300\", \"red\"]}]]}";
    ASSERT_TRUE(makeWorkbook("folder", m_dir->path().toStdString(), {books}));

    MessageAnswerer answerer;
    ASSERT_NO_FATAL_FAILURE(sweepFirstSheet(chosen, &answerer));
    ASSERT_EQ(answerer.seen().size(), 1u);
    const QString end = answerer.seen().front().informative;
    EXPECT_TRUE(
        end.endsWith(QStringLiteral("相比：0 个新不可达，0 个恢复可达，0 个新地址\n1 个地址已连续 7 天以上不可达")))
        << end.toStdString();
}

// A save that fails is no dead end: the dialog says why, stops the clock and
// offers to save the result elsewhere; declining leaves it ready for a new
// file, accepting saves there and ends as a finished sweep does.
TEST_F(SweepEndToEndTest, AFailedSaveOffersAnotherPlace)
{
    for (const bool saveElsewhere : {false, true}) {
        SCOPED_TRACE(saveElsewhere ? "saved elsewhere" : "declined");
        const QString folder = path(saveElsewhere ? QStringLiteral("in-a") : QStringLiteral("in-b"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString chosen = folder + QStringLiteral("/hosts.xlsx");
        ASSERT_TRUE(makeWorkbook("loopback", chosen.toStdString(), {"3"}));
        const QString elsewhere = path(saveElsewhere ? QStringLiteral("elsewhere.xlsx")
                                                     : QStringLiteral("unused.xlsx"));

        ViewLog log;
        MessageAnswerer answerer(saveElsewhere ? QMessageBox::Save : QMessageBox::Discard);
        CVelmoraDlg dialog;
        dialog.setViewRecorder(log.recorder());
        dialog.setMessageHook(answerer.hook());
        dialog.setSaveChooser([elsewhere] { return elsewhere; });
        dialog.show();
        ASSERT_TRUE(dialog.OnInitDialog());
        ASSERT_NO_FATAL_FAILURE(chooseAndTick(dialog, log, chosen, {0}));
        // The folder the result belongs in is gone by the time it is saved.
        ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral("-moved")));
        dialog.OnStartWork();
        ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("offer 保存Excel文件失败")); }));
        const SeenMessage question = answerer.seen().front();
        EXPECT_EQ(question.text, QStringLiteral("保存Excel文件失败"));
        // Why, in the user's words, then the question; the technical account
        // in the details.
        EXPECT_TRUE(question.informative.startsWith(QStringLiteral("找不到结果文件「hosts-")))
            << question.informative.toStdString();
        EXPECT_TRUE(question.informative.endsWith(QStringLiteral("是否把结果另存到其他位置？")))
            << question.informative.toStdString();
        EXPECT_TRUE(question.details.startsWith(QStringLiteral("cannot save"))) << question.details.toStdString();
        EXPECT_FALSE(dialog.findChild<QTimer*>(QStringLiteral("clockTimer"))->isActive()) << "the clock stopped";
        if (saveElsewhere) {
            ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));
            ASSERT_EQ(answerer.seen().size(), 2u);
            EXPECT_EQ(answerer.seen()[1].text, kDone);
            EXPECT_TRUE(answerer.seen()[1].informative.startsWith(QStringLiteral("共检测 3 个地址：3 个可达")));
            EXPECT_TRUE(answerer.seen()[1].informative.endsWith(elsewhere));
            std::vector<std::string> paints;
            for (int row = 1; row <= 3; ++row) {
                paints.push_back("1:A" + std::to_string(row) + ":white");
            }
            EXPECT_TRUE(paintedCopy((folder + QStringLiteral("-moved/hosts.xlsx")).toStdString(),
                                    elsewhere.toStdString(), paints));
        } else {
            ASSERT_TRUE(spinUntil([&] { return !dialog.m_bCoordinatorRunning && dialog.m_btnSelect->isEnabled(); }));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_FALSE(dialog.m_btnStart->isEnabled());
            EXPECT_FALSE(dialog.m_sheetList->isEnabled());
            EXPECT_EQ(answerer.texts().size(), 1);
            EXPECT_FALSE(QFile::exists(elsewhere));
            EXPECT_EQ(dialog.m_staticStatus->text(), QStringLiteral("已放弃结果，没有生成新文件"));
        }
    }
}

// When a sweep ends while the exit question is open, its end message waits
// for the answer: the window never closes from under the question.
TEST_F(SweepEndToEndTest, TheEndMessageWaitsForAnOpenExitQuestion)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("loopback", chosen.toStdString(), {"3"}));
    ViewLog log;
    QStringList seen;
    bool visibleWhileAsked = false;
    CVelmoraDlg dialog;
    dialog.setViewRecorder(log.recorder());
    dialog.setMessageHook([&](QMessageBox& box) {
        seen << box.text();
        if (!box.text().startsWith(QStringLiteral("是否确认退出？"))) {
            return QMessageBox::Ok;
        }
        // The user leaves the question open until the sweep is over.
        EXPECT_TRUE(
            spinUntil([&] { return dialog.outcome() == SweepState::Outcome::Completed; }, std::chrono::seconds(30)));
        spinUntil([] { return false; }, std::chrono::milliseconds(200));
        visibleWhileAsked = dialog.isVisible();
        return QMessageBox::No;
    });
    ASSERT_NO_FATAL_FAILURE(sweepAndPressEsc(dialog, log, chosen));

    EXPECT_TRUE(visibleWhileAsked);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[0].startsWith(QStringLiteral("是否确认退出？")));
    EXPECT_TRUE(seen[1].startsWith(kDone));
    EXPECT_EQ(dialog.outcome(), SweepState::Outcome::Completed);
}

}  // namespace

// The exit question says leaving writes nothing; once the copy is about to
// be written that is no longer so, and the question is taken back before the
// first byte. The end message follows; asked again meanwhile, the question
// promises nothing and 是 exits without the end message.
TEST_F(SweepEndToEndTest, TheExitQuestionIsTakenBackBeforeTheCopyIsWritten)
{
    struct Case {
        const char* name;
        bool askAgain;  // Esc again once the question is taken back, answered 是
    };
    const Case kCases[] = {
        {"left open across the end", false},
        {"asked again while the copy is saved", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString stem = QStringLiteral("asked-%1").arg(&c - kCases);
        const QString chosen = path(stem + QStringLiteral(".xlsx"));
        ASSERT_TRUE(makeWorkbook("loopback", chosen.toStdString(), {"3"}));
        const QDate chosenOn = QDate::currentDate();
        ViewLog log;
        std::vector<SeenMessage> questions;
        QStringList texts;
        bool copyWhenTakenBack = true;
        CVelmoraDlg dialog;
        MessageAnswerer answerer;
        dialog.setViewRecorder(log.recorder());
        dialog.setMessageHook([&](QMessageBox& box) {
            texts << box.text();
            if (box.text() != QStringLiteral("是否确认退出？")) {
                return answerer.hook()(box);
            }
            answerer.hook()(box);
            questions.push_back(answerer.seen().back());
            if (questions.size() == 2) {
                // The user answers 是 once the copy is in place.
                EXPECT_TRUE(spinUntil([&] { return dialog.outcome() == SweepState::Outcome::Completed; }));
                spinUntil([] { return false; }, std::chrono::milliseconds(200));
                return QMessageBox::Yes;
            }
            // The user leaves the question open; were it never taken back,
            // 是 would come after 30 s.
            QTimer::singleShot(30000, &box, [&box] { box.done(QMessageBox::Yes); });
            const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
            copyWhenTakenBack = !datedCopy(stem, chosenOn).isEmpty();
            if (c.askAgain) {
                QMetaObject::invokeMethod(
                    &dialog, [&dialog] { dialog.reject(); }, Qt::QueuedConnection);
            }
            return answer;
        });
        ASSERT_NO_FATAL_FAILURE(sweepAndPressEsc(dialog, log, chosen));

        ASSERT_FALSE(questions.empty());
        EXPECT_EQ(questions[0].informative, QStringLiteral("现在退出不会生成新文件，已有的文件保持不变"));
        EXPECT_FALSE(copyWhenTakenBack) << "the copy was written while the question said it would not be";
        EXPECT_EQ(dialog.outcome(), SweepState::Outcome::Completed);
        EXPECT_FALSE(datedCopy(stem, chosenOn).isEmpty());
        if (c.askAgain) {
            ASSERT_EQ(questions.size(), 2u);
            EXPECT_TRUE(questions[1].informative.isEmpty()) << questions[1].informative.toStdString();
            EXPECT_EQ(texts, (QStringList{QStringLiteral("是否确认退出？"), QStringLiteral("是否确认退出？")}));
        } else {
            EXPECT_EQ(texts, (QStringList{QStringLiteral("是否确认退出？"), kDone}));
        }
    }
}

// How long the sweep took ends when the copy is in place: a box held open
// after that (the about box, which the end message waits for) adds nothing,
// and the clock and the end message show the same time.
TEST_F(SweepEndToEndTest, TheDurationEndsWhenTheCopyIsInPlace)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("loopback", chosen.toStdString(), {"3"}));
    ViewLog log;
    MessageAnswerer answerer;
    CVelmoraDlg dialog;
    ASSERT_NO_FATAL_FAILURE(readyToStart(dialog, log, &answerer, chosen, {0}));

    const auto started = std::chrono::steady_clock::now();
    qint64 sweptMs = -1;
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        EXPECT_TRUE(spinUntil([&] { return dialog.outcome() == SweepState::Outcome::Completed; }));
        sweptMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                      .count();
        spinUntil([] { return false; }, std::chrono::milliseconds(2500));
        if (about) {
            about->close();
        }
    });
    dialog.OnStartWork();
    dialog.findChild<QAction*>(QStringLiteral("aboutAction"))->trigger();
    ASSERT_TRUE(spinUntil([&] { return !dialog.isVisible(); }));

    ASSERT_GE(sweptMs, 0);
    ASSERT_EQ(answerer.seen().size(), 1u);
    const QRegularExpressionMatch took = QRegularExpression(QStringLiteral("用时：(\\d\\d:\\d\\d:\\d\\d)\n"))
                                             .match(answerer.seen()[0].informative);
    ASSERT_TRUE(took.hasMatch()) << answerer.seen()[0].informative.toStdString();
    const QTime shown = QTime::fromString(took.captured(1), QStringLiteral("hh:mm:ss"));
    // Whole seconds, at most as many as the test saw pass until the copy.
    EXPECT_LE(QTime(0, 0).secsTo(shown) * 1000, sweptMs) << took.captured(1).toStdString();
    EXPECT_EQ(dialog.m_staticClock->text().toStdString(), took.captured(1).toStdString());
}

// The lines a label of this width lays the text out in, as it reads.
QStringList linesAtWidth(const QString& text, const QFont& font, int width)
{
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << readableText(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    return lines;
}

// The end message after an earlier copy names the cells behind its counts,
// by sheet and cell: newly unreachable, back, new, down a week or more, and
// every unreachable one with its reason. The box can be made larger, its
// details show a dozen lines or more, and a count never parts from its words.
TEST_F(SweepEndToEndTest, TheEndMessageNamesTheCellsThatChanged)
{
    const QString chosen = path(QStringLiteral("hosts.xlsx"));
    const QDate earlierOn = QDate::currentDate().addDays(-8);
    const QString earlier = datedName(QStringLiteral("hosts"), earlierOn);
    // A1 was red and is back, A2 names no host and was red a week ago, A3 is
    // new, A4 names no host and was white.
    const std::string books =
        "{\"hosts.xlsx\": [[\"Hosts\", {\"A1\": \"127.0.0.1\", \"A2\": \"10.0.0.300\", \"A3\": \"127.0.0.2\", "
        "\"A4\": \"0.1.2.3\"}]], \"" +
        earlier.toStdString() +
        "\": [[\"Hosts\", {\"A1\": [\"127.0.0.1\", \"red\"], \"A2\": [\"10.0.0.300\", \"red\"], \"A4\": [\"0.1.2.3\", "
        "\"white\"]}]]}";
    ASSERT_TRUE(makeWorkbook("folder", m_dir->path().toStdString(), {books}));

    // Set by scripts/screenshot.sh: where to save the dialog with this end
    // message over it, its details opened.
    const QString screenshot = QString::fromLocal8Bit(std::getenv("VELMORA_CHANGES_SCREENSHOT"));
    CVelmoraDlg* dialog = nullptr;
    MessageAnswerer answerer;
    QString informativeAsSet;
    QFont informativeFont;
    int detailsHeight = 0;
    int detailsLineSpacing = 0;
    bool detailsGrow = false;
    QString detailsButton;
    const MessageHook look = [&](QMessageBox& box) {
        informativeAsSet = box.informativeText();
        informativeFont = box.font();
        box.show();
        for (QAbstractButton* button : box.buttons()) {
            if (box.buttonRole(button) == QMessageBox::ActionRole) {
                detailsButton = button->text();
                button->click();
            }
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
        QCoreApplication::processEvents();
        if (!screenshot.isEmpty() && dialog) {
            spinUntil([] { return false; }, std::chrono::milliseconds(300));
            const QRect area = dialog->frameGeometry().united(box.frameGeometry());
            EXPECT_TRUE(QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .save(screenshot, "PNG"));
        }
        auto* details = box.findChild<QTextEdit*>();
        EXPECT_NE(details, nullptr);
        if (details) {
            detailsHeight = details->height();
            detailsLineSpacing = details->fontMetrics().lineSpacing();
            const QSize before = box.size();
            box.resize(before + QSize(200, 200));
            QCoreApplication::processEvents();
            detailsGrow = box.size() == before + QSize(200, 200) && details->height() > detailsHeight;
        }
        box.hide();
        return answerer.hook()(box);
    };
    {
        ViewLog log;
        CVelmoraDlg window;
        dialog = &window;
        window.setViewRecorder(log.recorder());
        window.setMessageHook(look);
        window.show();
        ASSERT_TRUE(window.OnInitDialog());
        ASSERT_NO_FATAL_FAILURE(chooseAndTick(window, log, chosen, {0}));
        window.OnStartWork();
        ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }));
    }

    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenMessage end = answerer.seen().front();
    EXPECT_TRUE(end.informative.startsWith(QStringLiteral("共检测 4 个地址：2 个可达，2 个不可达\n")))
        << end.informative.toStdString();
    EXPECT_TRUE(end.informative.endsWith(QStringLiteral("相比：1 个新不可达，1 个恢复可达，1 个新地址\n"
                                                        "1 个地址已连续 7 天以上不可达")))
        << end.informative.toStdString();
    const QString since =
        QStringLiteral("%1年%2月%3日").arg(earlierOn.year()).arg(earlierOn.month()).arg(earlierOn.day());
    EXPECT_EQ(end.details, QStringLiteral("新不可达的地址：\n[Hosts] A4 0.1.2.3：不是可用的地址\n\n"
                                          "恢复可达的地址：\n[Hosts] A1 127.0.0.1\n\n"
                                          "新地址：\n[Hosts] A3 127.0.0.2\n\n"
                                          "已连续 7 天以上不可达的地址：\n[Hosts] A2 10.0.0.300：%1或更早起不可达\n\n"
                                          "不可达的地址：\n[Hosts] A2 10.0.0.300：不是可用的地址\n"
                                          "[Hosts] A4 0.1.2.3：不是可用的地址")
                               .arg(since));
    EXPECT_EQ(detailsButton.toStdString(), "显示详情...");

    EXPECT_GE(detailsHeight, 12 * detailsLineSpacing);
    EXPECT_TRUE(detailsGrow) << "the box is resizable and its details grow with it";
    // However wide the box is laid out, each count stays with its words.
    const QStringList phrases{QStringLiteral("共检测 4 个地址"),
                              QStringLiteral("2 个可达"),
                              QStringLiteral("2 个不可达"),
                              QStringLiteral("1 个新不可达"),
                              QStringLiteral("1 个恢复可达"),
                              QStringLiteral("1 个新地址"),
                              QStringLiteral("1 个地址已连续 7 天以上不可达")};
    for (int width = 280; width <= 800; width += 4) {
        const QStringList lines = linesAtWidth(informativeAsSet, informativeFont, width);
        for (const QString& phrase : phrases) {
            EXPECT_TRUE(
                std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(phrase); }))
                << phrase.toStdString() << " broken at " << width << " px: " << lines.join('|').toStdString();
        }
    }
}
