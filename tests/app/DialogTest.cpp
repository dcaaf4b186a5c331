#include "app/CAboutDlg.h"
#include "app/CVelmoraApp.h"
#include "app/CVelmoraDlg.h"
#include "app/DialogUnits.h"
#include "app/PromptBox.h"
#include "tests/app/AppTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

// A control as its template gives it, in dialog units, and where it must
// land in pixels with the pinned font (PinnedFont): worked out by hand, so a
// wrong conversion cannot pass by being repeated here.
struct TemplateControl {
    const char* objectName;  // empty for plain statics, found by text
    const char* text;
    int x, y, width, height;
    QRect pixels;
};

// The main dialog at 12 pt: base units 9 x 24 px (the 52 Latin letters span
// 482 px, a mean of 9 rounded; the font's height is 24), so x and width are
// du * 9 / 4 rounded half away from zero, y and height du * 3.
const TemplateControl kMainTemplate[] = {
    // The buttons' texts with their Alt letters: E of Excel, and (S).
    {"selectButton", "选择&Excel文件", 6, 96, 67, 24, {14, 288, 151, 72}},
    {"sheetList", "", 6, 124, 141, 64, {14, 372, 317, 192}},
    {"startButton", "开始工作(&S)", 80, 96, 67, 24, {180, 288, 151, 72}},
    {"statusLine", "", 6, 191, 141, 15, {14, 573, 317, 45}},
    {"", "1、自动找到Excel中的IP地址", 6, 18, 105, 8, {14, 54, 236, 24}},
    {"", "3、将ping的通的单元格背景色置为白色", 6, 54, 141, 8, {14, 162, 317, 24}},
    {"", "4、将ping不通的单元格背景色置为红色", 6, 68, 141, 8, {14, 204, 317, 24}},
    {"", "功能描述：", 6, 4, 41, 8, {14, 12, 92, 24}},
    {"clock", "", 6, 208, 141, 15, {14, 624, 317, 45}},
    {"", "5、保存生成添加时间信息的新文件", 6, 82, 137, 8, {14, 246, 308, 24}},
    {"", "2、每个IP地址尝试ping三次，只要有一次失败就算做不通", 6, 32, 141, 17, {14, 96, 317, 51}},
};
const QSize kMainPixels(347, 678);  // 154 x 226 du

// The about box in the main dialog's font, 12 pt: base units 9 x 24 px as
// above.
const TemplateControl kAboutTemplate[] = {
    {"aboutIcon", "", 14, 14, 21, 20, {32, 42, 47, 60}},
    {"aboutText", "Velmora，1.0 版", 42, 14, 114, 8, {95, 42, 257, 24}},
    {"aboutOk", "确定", 113, 41, 50, 14, {254, 123, 113, 42}},
};
const QSize kAboutPixels(383, 186);  // 170 x 62 du

// The pixels above hold for the font the test machine has (fonts-noto-cjk,
// installed with the build's packages) on the offscreen platform's 96-dpi
// screen; the templates' own faces are Windows fonts that it lacks.
void expectPinnedFont(const QWidget& widget, int pointSize)
{
    EXPECT_EQ(QFontInfo(widget.font()).family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(widget.font().pointSize(), pointSize);
    EXPECT_EQ(widget.logicalDpiY(), 96);
}

QWidget* findControl(QWidget& dialog, const TemplateControl& control)
{
    if (*control.objectName) {
        return dialog.findChild<QWidget*>(QString::fromUtf8(control.objectName));
    }
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(control.text)) {
            return label;
        }
    }
    return nullptr;
}

QString controlText(QWidget* widget)
{
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    return {};
}

void expectTemplate(QWidget& dialog, const TemplateControl* begin, const TemplateControl* end)
{
    const QFontMetrics metrics(dialog.font());
    for (const TemplateControl* control = begin; control != end; ++control) {
        SCOPED_TRACE(std::string(*control->objectName ? control->objectName : control->text));
        QWidget* widget = findControl(dialog, *control);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(controlText(widget), QString::fromUtf8(control->text));
        EXPECT_EQ(widget->geometry(), control->pixels);
        // The font must draw every character, and each text must fit its box.
        const QString text = QString::fromUtf8(control->text);
        for (const QChar ch : text) {
            EXPECT_TRUE(metrics.inFont(ch)) << "no glyph for U+" << std::hex << ch.unicode();
        }
        if (auto* label = qobject_cast<QLabel*>(widget); label && !text.isEmpty()) {
            // Lines are laid out a line spacing apart, but the last needs
            // only the font's height (the layout rounds it up by a pixel).
            const int lines = std::max(1, label->heightForWidth(label->width()) / metrics.lineSpacing());
            EXPECT_LE((lines - 1) * metrics.lineSpacing() + metrics.height(), label->height());
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_LE(metrics.horizontalAdvance(text), button->width());
        }
    }
}

struct DialogState {
    const char* name;
    bool select, start, list;
};

void expectState(const CVelmoraDlg& dialog, const DialogState& state)
{
    SCOPED_TRACE(state.name);
    EXPECT_EQ(dialog.m_btnSelect->isEnabled(), state.select);
    EXPECT_EQ(dialog.m_btnStart->isEnabled(), state.start);
    EXPECT_EQ(dialog.m_sheetList->isEnabled(), state.list);
}

const DialogState kIdle{"Idle", true, false, false};
// The file choice stays usable while the sheets are offered.
const DialogState kSheetsOffered{"Sheets offered", true, true, true};
const DialogState kSweeping{"Sweeping", false, false, false};

// What the coordinator does when it has listed the workbook's sheets.
void offerSheets(CVelmoraDlg& dialog, const QStringList& names)
{
    dialog.m_nSheetCount = static_cast<int32_t>(names.size());
    for (const QString& name : names) {
        dialog.m_sheetNames.push_back(name.toStdString());
        dialog.AddSheetName(name.toStdString());
    }
    dialog.m_bSheetsOffered = true;
    dialog.EnableSelectButton(true);
    dialog.EnableStartButton(true);
    dialog.EnableSheetList(true);
    QCoreApplication::processEvents();
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dialog.setMessageHook(m_answerer.hook());
        m_dialog.setFileChooser([this] {
            ++m_choices;
            return m_chosenPath;
        });
        m_dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dialog));
    }

    // Declared before the dialog: its hooks use them until it is gone.
    MessageAnswerer m_answerer;
    QString m_chosenPath;
    int m_choices = 0;
    CVelmoraDlg m_dialog;
};

// --- templates -------------------------------------------------------------

TEST_F(DialogTest, MainTemplateTextsAndGeometry)
{
    EXPECT_EQ(m_dialog.windowTitle(), QStringLiteral("Velmora"));
    expectPinnedFont(m_dialog, 12);
    EXPECT_EQ(m_dialog.size(), kMainPixels);
    expectTemplate(m_dialog, std::begin(kMainTemplate), std::end(kMainTemplate));

    for (QLabel* sunken : {m_dialog.m_staticStatus, m_dialog.m_staticClock}) {
        EXPECT_EQ(sunken->alignment(), Qt::AlignCenter);
        EXPECT_EQ(sunken->frameShadow(), QFrame::Sunken);
        EXPECT_TRUE(sunken->text().isEmpty());
    }
    EXPECT_FALSE(m_dialog.m_sheetList->isSortingEnabled());
}

TEST_F(DialogTest, FixedFrameWithMinimiseButNoMaximise)
{
    EXPECT_EQ(m_dialog.minimumSize(), m_dialog.maximumSize());
    const Qt::WindowFlags flags = m_dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    const QList<QSize> sizes = m_dialog.windowIcon().availableSizes();
    ASSERT_FALSE(sizes.isEmpty());
    EXPECT_EQ(sizes.constFirst(), QSize(64, 64));
}

TEST(AboutBoxTest, TemplateTextsAndGeometry)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Velmora"));
    expectPinnedFont(about, 12);
    EXPECT_EQ(about.size(), kAboutPixels);
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    expectTemplate(about, std::begin(kAboutTemplate), std::end(kAboutTemplate));

    auto* ok = about.findChild<QPushButton*>(QStringLiteral("aboutOk"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    auto* icon = about.findChild<QLabel*>(QStringLiteral("aboutIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());

    about.show();
    QTest::keyClick(&about, Qt::Key_Return);
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// A style that shows icons on dialog buttons, as desktops may choose;
// installed for the application while it lives.
class ButtonIconsStyle : public QProxyStyle {
public:
    ButtonIconsStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// The about box's 确定 has the icon a message box's 确定 has, with the
// desktop's choice of icons on dialog buttons or without.
TEST(AboutBoxTest, ItsButtonHasTheMessageBoxesIcon)
{
    const QString styleName = QApplication::style()->name();
    for (const bool icons : {false, true}) {
        SCOPED_TRACE(icons ? "icons on dialog buttons" : "as the platform has it");
        if (icons) {
            QApplication::setStyle(new ButtonIconsStyle);
        }
        CAboutDlg about;
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), QStringLiteral("是否确认退出？"), QMessageBox::Ok);
        auto* ok = about.findChild<QPushButton*>(QStringLiteral("aboutOk"));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->icon().isNull(), box.button(QMessageBox::Ok)->icon().isNull());
        if (icons) {
            EXPECT_FALSE(ok->icon().isNull());
        }
    }
    QApplication::setStyle(QStyleFactory::create(styleName));
}

TEST_F(DialogTest, ContextMenuOpensTheAboutBox)
{
    EXPECT_EQ(m_dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
    auto* action = m_dialog.findChild<QAction*>(QStringLiteral("aboutAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("关于 Velmora(&A)..."));

    QString opened;
    QTimer::singleShot(0, [&opened] {
        if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            opened = about->windowTitle();
            about->accept();
        }
    });
    action->trigger();
    EXPECT_EQ(opened, QStringLiteral("关于 Velmora"));
    EXPECT_TRUE(m_dialog.isVisible());
}

// --- states and commands ---------------------------------------------------

TEST_F(DialogTest, StatesFromIdleToSweeping)
{
    expectState(m_dialog, kIdle);

    offerSheets(m_dialog, {QStringLiteral("主机"), QStringLiteral("Sheet2")});
    expectState(m_dialog, kSheetsOffered);
    ASSERT_EQ(m_dialog.m_sheetList->count(), 2);
    for (int i = 0; i < 2; ++i) {
        QListWidgetItem* item = m_dialog.m_sheetList->item(i);
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
    }
    EXPECT_EQ(m_dialog.m_sheetList->item(0)->text(), QStringLiteral("主机"));

    m_dialog.m_sheetList->item(1)->setCheckState(Qt::Checked);
    m_dialog.OnStartWork();
    expectState(m_dialog, kSweeping);
    EXPECT_TRUE(m_dialog.m_bStartRequested);
    EXPECT_EQ(m_dialog.m_selectedSheets, std::vector<int32_t>{2});
    EXPECT_EQ(m_dialog.m_nSelectedCount, 1);
    EXPECT_EQ(m_dialog.m_staticClock->text(), QStringLiteral("00:00:00"));
    EXPECT_TRUE(m_answerer.seen().empty());
}

TEST_F(DialogTest, NothingTickedShowsTheReminder)
{
    offerSheets(m_dialog, {QStringLiteral("A"), QStringLiteral("B")});
    m_dialog.OnStartWork();

    const std::vector<SeenMessage> seen = m_answerer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QStringLiteral("请先在列表中勾选需要操作的数据页"));
    EXPECT_EQ(seen[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen[0].buttons, QMessageBox::Ok);
    expectState(m_dialog, kSheetsOffered);
    EXPECT_FALSE(m_dialog.m_bStartRequested);
    EXPECT_TRUE(m_dialog.m_staticClock->text().isEmpty());

    // The user can tick a sheet and press again.
    m_dialog.m_sheetList->item(0)->setCheckState(Qt::Checked);
    m_dialog.OnStartWork();
    expectState(m_dialog, kSweeping);
    EXPECT_EQ(m_dialog.m_selectedSheets, std::vector<int32_t>{1});
}

TEST_F(DialogTest, EnterNeverClosesTheDialog)
{
    offerSheets(m_dialog, {QStringLiteral("A")});
    m_dialog.m_sheetList->setFocus();
    QTest::keyClick(m_dialog.m_sheetList, Qt::Key_Return);
    QTest::keyClick(&m_dialog, Qt::Key_Enter, Qt::KeypadModifier);
    m_dialog.accept();
    EXPECT_TRUE(m_dialog.isVisible());
    EXPECT_TRUE(m_answerer.seen().empty());
    EXPECT_EQ(m_choices, 0);
}

TEST_F(DialogTest, EnterOnTheFocusedSelectButtonPressesIt)
{
    m_dialog.m_btnSelect->setFocus();
    QTest::keyClick(m_dialog.m_btnSelect, Qt::Key_Return);
    EXPECT_EQ(m_choices, 1);
    EXPECT_TRUE(m_dialog.isVisible());
}

TEST_F(DialogTest, EscAndTheCloseBoxAskBeforeExit)
{
    struct Case {
        const char* name;
        bool useCloseBox;
        QMessageBox::StandardButton answer;
        bool staysOpen;
    };
    const Case kCases[] = {
        {"Esc, No", false, QMessageBox::No, true},
        {"close box, No", true, QMessageBox::No, true},
        {"Esc, Yes", false, QMessageBox::Yes, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CVelmoraDlg dialog;
        MessageAnswerer answerer(c.answer);
        dialog.setMessageHook(answerer.hook());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        if (c.useCloseBox) {
            dialog.close();
        } else {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        }

        const std::vector<SeenMessage> seen = answerer.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, QStringLiteral("是否确认退出？"));
        EXPECT_EQ(seen[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(seen[0].defaultButton, QMessageBox::No);
        EXPECT_TRUE(seen[0].buttonTexts.contains(QStringLiteral("是(&Y)")))
            << seen[0].buttonTexts.join(' ').toStdString();
        EXPECT_TRUE(seen[0].buttonTexts.contains(QStringLiteral("否(&N)")))
            << seen[0].buttonTexts.join(' ').toStdString();
        EXPECT_EQ(seen[0].fontFamily, dialog.font().family());
        EXPECT_EQ(dialog.isVisible(), c.staysOpen);
        EXPECT_EQ(dialog.m_bStop.load(), !c.staysOpen);
        if (!c.staysOpen) {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
    }
}

// The file dialog is Qt's own: its texts come from Qt's translations.
TEST_F(DialogTest, TheFileDialogSpeaksChinese)
{
    QFileDialog dialog(&m_dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList texts;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        texts << button->text();
    }
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        texts << label->text();
    }
    const QString all = texts.join(QLatin1Char('|'));
    for (const char* word : {"打开", "取消", "文件名"}) {
        EXPECT_TRUE(all.contains(QString::fromUtf8(word))) << word << " missing from " << all.toStdString();
    }
    EXPECT_FALSE(all.contains(QStringLiteral("Cancel"))) << all.toStdString();
}

TEST_F(DialogTest, ClockCountsElapsedSeconds)
{
    offerSheets(m_dialog, {QStringLiteral("A")});
    m_dialog.m_sheetList->item(0)->setCheckState(Qt::Checked);
    m_dialog.OnStartWork();
    auto* timer = m_dialog.findChild<QTimer*>(QStringLiteral("clockTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);

    struct Case {
        int32_t before;  // seconds shown before the tick
        const char* shown;
    };
    const Case kCases[] = {
        {0, "00:00:01"},
        {59, "00:01:00"},
        {3599, "01:00:00"},
        {99 * 3600 + 59 * 60 + 58, "99:59:59"},
        {99 * 3600 + 59 * 60 + 59, "100:00:00"},
        {123 * 3600 + 4 * 60 + 4, "123:04:05"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shown);
        m_dialog.m_nElapsedSeconds = c.before;
        m_dialog.OnTimer();
        EXPECT_EQ(m_dialog.m_staticClock->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(m_dialog.m_nElapsedSeconds, c.before + 1);
    }
}

TEST_F(DialogTest, ClockKeepsTheSecondsItCounted)
{
    offerSheets(m_dialog, {QStringLiteral("A")});
    m_dialog.m_sheetList->item(0)->setCheckState(Qt::Checked);
    m_dialog.OnStartWork();
    for (int i = 0; i < 3600; ++i) {
        m_dialog.OnTimer();
    }
    EXPECT_EQ(m_dialog.m_staticClock->text(), QStringLiteral("01:00:00"));
}

// --- file choice -----------------------------------------------------------

TEST(StartupArguments, AWorkbookNamedOnTheCommandLineIsOpened)
{
    struct Case {
        QStringList arguments;
        const char* workbook;
    };
    const Case kCases[] = {
        {{"velmora"}, ""},
        {{"velmora", "/data/hosts.xlsx"}, "/data/hosts.xlsx"},
        {{"velmora", "--verbose", "主机 列表.xlsx"}, "主机 列表.xlsx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(CVelmoraApp::workbookArgument(c.arguments), QString::fromUtf8(c.workbook));
    }
}

TEST_F(DialogTest, AWorkbookOpenedByNameIsOfferedAsIfChosen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("loopback", hosts.toStdString(), {"2"}));
    ViewLog log;
    m_dialog.setViewRecorder(log.recorder());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    m_dialog.openExcelFile(QStringLiteral("hosts.xlsx"));  // relative, as a shell passes it
    QDir::setCurrent(before);
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("list on")); }));
    EXPECT_EQ(log.of(QStringLiteral("sheet")), QStringList{QStringLiteral("Loopback")});
    EXPECT_EQ(m_choices, 0);
    EXPECT_EQ(QString::fromStdString(m_dialog.m_strExcelPath).left(dir.path().size()), dir.path());
}

TEST_F(DialogTest, CancelledFileChoiceStartsNothing)
{
    m_chosenPath.clear();
    m_dialog.OnSelectExcelFile();
    EXPECT_EQ(m_choices, 1);
    EXPECT_FALSE(m_dialog.m_bCoordinatorRunning);
    EXPECT_EQ(m_dialog.outcome(), SweepState::Outcome::None);
    EXPECT_TRUE(m_dialog.m_strExcelPath.empty());
    expectState(m_dialog, kIdle);
}

// What cannot be opened as a workbook fails at the open: the message as it
// always read, beneath it why in Chinese, the technical reason in the
// details; a FIFO is refused at once rather than waited on for ever.
TEST_F(DialogTest, MissingFileFailsAtOpenAndKeepsTheDialogIdle)
{
    struct Case {
        const char* name;
        bool fifo;  // else nothing stands at the name
        const char* reason;
        const char* sentence;
    };
    const Case kCases[] = {
        {"missing", false, "No such file", "找不到文件「typed-name.xlsx」"},
        {"a FIFO", true, "not a regular file", "无法读写文件「typed-name.xlsx」"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const size_t before = m_answerer.seen().size();
        m_chosenPath = dir.filePath(QStringLiteral("typed-name.xlsx"));
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(m_chosenPath).constData(), 0600), 0);
        }
        m_dialog.OnSelectExcelFile();
        ASSERT_TRUE(spinUntil([&] { return !m_dialog.m_bCoordinatorRunning && m_answerer.seen().size() > before; }));
        ASSERT_EQ(m_answerer.seen().size(), before + 1);
        const SeenMessage shown = m_answerer.seen().back();
        EXPECT_EQ(shown.text, QStringLiteral("打开Excel文件失败"));
        EXPECT_TRUE(shown.informative.startsWith(QString::fromUtf8(c.sentence))) << shown.informative.toStdString();
        EXPECT_TRUE(shown.details.contains(QString::fromUtf8(c.reason))) << shown.details.toStdString();
        EXPECT_EQ(m_dialog.outcome(), SweepState::Outcome::Failed);
        expectState(m_dialog, kIdle);
        EXPECT_TRUE(m_dialog.isVisible());
        EXPECT_EQ(QFile::exists(m_chosenPath), c.fifo);
        // The status line no longer says the file was chosen.
        EXPECT_EQ(m_dialog.m_staticStatus->text(), QStringLiteral("未能打开：typed-name.xlsx"));
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            c.fifo ? 1 : 0);
    }
}

// Every failure of a sweep that the dialog can meet without probing ends in a
// dialog the user can act in, the clock stopped, and says why in Chinese.
TEST_F(DialogTest, EachFailureEndsInAUsableDialog)
{
    struct Case {
        const char* name;
        const char* kind;  // the workbook the fixtures tool makes; empty: a text file
        bool folderAtDatedName;
        std::vector<int> ticks;  // pressed start with these entries ticked
        const char* message;
        const char* sentence;  // how the reason begins
        DialogState after;
    };
    const DialogState kTickAgain{"Sheets offered, select usable", true, true, true};
    const Case kCases[] = {
        {"not a workbook", "", false, {}, "打开Excel文件失败", "文件「hosts.xlsx」不是有效的Excel工作簿", kIdle},
        {"a folder at the dated name", "single", true, {}, "打开Excel文件失败", "结果文件「hosts-", kIdle},
        {"a damaged sheet ticked",
         "one-unreadable",
         false,
         {0, 1},
         "打开标签[Broken]失败",
         "工作表「Broken」的内容已损坏",
         kTickAgain},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        m_chosenPath = dir.filePath(QStringLiteral("hosts.xlsx"));
        if (*c.kind) {
            ASSERT_TRUE(makeWorkbook(c.kind, m_chosenPath.toStdString()));
        } else {
            writeFile(m_chosenPath.toStdString(), "10.0.0.1 is not a workbook\n");
        }
        if (c.folderAtDatedName) {
            ASSERT_TRUE(
                QDir(dir.path()).mkpath(QDate::currentDate().toString(QStringLiteral("'hosts-'yyyyMMdd'.xlsx'"))));
        }
        const size_t before = m_answerer.seen().size();
        ViewLog log;
        m_dialog.setViewRecorder(log.recorder());
        // Set by scripts/screenshot.sh: where to save the box of a failure.
        const QString screenshot = QString::fromLocal8Bit(std::getenv("VELMORA_FAILURE_SCREENSHOT"));
        if (!screenshot.isEmpty() && &c == kCases) {
            m_dialog.setMessageHook([&](QMessageBox& box) {
                box.show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
                EXPECT_TRUE(box.grab().save(screenshot, "PNG"));
                box.hide();
                return m_answerer.hook()(box);
            });
        }
        m_dialog.OnSelectExcelFile();
        if (!c.ticks.empty()) {
            ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("list on")); }));
            for (const int entry : c.ticks) {
                m_dialog.m_sheetList->item(entry)->setCheckState(Qt::Checked);
            }
            m_dialog.OnStartWork();
            EXPECT_TRUE(m_dialog.findChild<QTimer*>(QStringLiteral("clockTimer"))->isActive());
        }
        ASSERT_TRUE(spinUntil([&] { return m_answerer.seen().size() > before; }));
        // The states return once the message is answered.
        ASSERT_TRUE(spinUntil([&] { return m_dialog.m_btnSelect->isEnabled(); }));
        QCoreApplication::processEvents();
        const SeenMessage shown = m_answerer.seen().back();
        EXPECT_EQ(shown.text, QString::fromUtf8(c.message));
        EXPECT_TRUE(shown.informative.startsWith(QString::fromUtf8(c.sentence))) << shown.informative.toStdString();
        EXPECT_FALSE(shown.details.isEmpty());
        EXPECT_EQ(foreignWords(shown.text + shown.informative,
                               {QStringLiteral("hosts.xlsx"),
                                QDate::currentDate().toString(QStringLiteral("'hosts-'yyyyMMdd'.xlsx'")),
                                QStringLiteral("Broken")}),
                  QStringList())
            << shown.informative.toStdString();
        expectState(m_dialog, c.after);
        EXPECT_FALSE(m_dialog.findChild<QTimer*>(QStringLiteral("clockTimer"))->isActive()) << "the clock stopped";
        m_dialog.setViewRecorder({});
        m_dialog.setMessageHook(m_answerer.hook());
    }
}

// A ticked sheet whose addresses would take the workbook past Excel's 64,000
// cell formats can never be swept as it is: the reason says the workbook is
// too large, never that trying again may help.
TEST_F(DialogTest, ASheetPastExcelsFormatLimitIsNotToldToTryAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    m_chosenPath = dir.filePath(QStringLiteral("hosts.xlsx"));
    ASSERT_TRUE(makeWorkbook("many-formats", m_chosenPath.toStdString(), {"63999"}));
    const size_t before = m_answerer.seen().size();
    ViewLog log;
    m_dialog.setViewRecorder(log.recorder());
    m_dialog.OnSelectExcelFile();
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("list on")); }));
    m_dialog.m_sheetList->item(0)->setCheckState(Qt::Checked);
    m_dialog.m_sheetList->item(1)->setCheckState(Qt::Checked);
    m_dialog.OnStartWork();
    ASSERT_TRUE(spinUntil([&] { return m_answerer.seen().size() > before; }));
    const SeenMessage shown = m_answerer.seen().back();
    EXPECT_EQ(shown.text, QStringLiteral("打开标签[More]失败"));
    EXPECT_TRUE(shown.informative.startsWith(QStringLiteral("工作表「More」太大"))) << shown.informative.toStdString();
    EXPECT_FALSE(shown.informative.contains(QStringLiteral("请再试一次"))) << shown.informative.toStdString();
    EXPECT_TRUE(shown.details.contains(QStringLiteral("64001 cell formats"))) << shown.details.toStdString();
    m_dialog.setViewRecorder({});
}

// Until the start, choosing another file replaces the first: its sweep ends
// (having written nothing) and the new file's sheets are offered. Once the
// sweep runs, a choice does nothing.
TEST_F(DialogTest, ChoosingAgainOffersTheNewFilesSheets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first.xlsx"));
    const QString second = dir.filePath(QStringLiteral("second.xlsx"));
    ASSERT_TRUE(makeWorkbook("loopback", first.toStdString(), {"2"}));
    ASSERT_TRUE(makeWorkbook("sheets", second.toStdString()));
    const std::string firstBytes = readFile(first.toStdString());

    ViewLog log;
    m_dialog.setViewRecorder(log.recorder());
    m_chosenPath = first;
    m_dialog.OnSelectExcelFile();
    ASSERT_TRUE(spinUntil([&] { return log.contains(QStringLiteral("list on")); }));
    EXPECT_EQ(m_dialog.m_staticStatus->text(), QStringLiteral("已选择：first.xlsx"));
    EXPECT_TRUE(m_dialog.m_btnSelect->isEnabled());
    m_dialog.m_sheetList->item(0)->setCheckState(Qt::Checked);

    m_chosenPath = second;
    QTest::mouseClick(m_dialog.m_btnSelect, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return m_dialog.m_sheetList->count() == 4 && m_dialog.m_btnStart->isEnabled(); }));
    EXPECT_EQ(m_dialog.m_staticStatus->text(), QStringLiteral("已选择：second.xlsx"));
    EXPECT_EQ(m_dialog.m_staticStatus->toolTip(), second);
    EXPECT_EQ(m_dialog.m_sheetList->item(0)->text(), QStringLiteral("甲"));
    EXPECT_EQ(m_dialog.m_sheetList->item(0)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(m_dialog.m_bCoordinatorRunning);
    EXPECT_EQ(QString::fromStdString(m_dialog.m_strExcelPath).section(QLatin1Char('/'), -1).left(7),
              QStringLiteral("second-"));
    // Nothing is written before the painted workbook is saved.
    const QStringList dated = QDir(dir.path()).entryList({QStringLiteral("*-*.xlsx")}, QDir::Files);
    EXPECT_EQ(dated.size(), 0) << dated.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readFile(first.toStdString()), firstBytes);
    EXPECT_TRUE(m_answerer.seen().empty());

    // Started: the button is off, and a choice made anyway starts nothing.
    m_dialog.m_sheetList->item(1)->setCheckState(Qt::Checked);  // Numbers: no addresses
    m_dialog.OnStartWork();
    EXPECT_FALSE(m_dialog.m_btnSelect->isEnabled());
    m_chosenPath = first;
    m_dialog.OnSelectExcelFile();
    EXPECT_EQ(QString::fromStdString(m_dialog.m_strExcelPath).section(QLatin1Char('/'), -1).left(7),
              QStringLiteral("second-"));
    EXPECT_EQ(m_dialog.m_staticStatus->text().contains(QStringLiteral("first")), false);
}

// A long sheet or file name gives way on the status line, shortened in its
// middle: the words and the counts stay in view, the whole text in the
// tooltip.
TEST_F(DialogTest, LongNamesOnTheStatusLineAreShortenedInTheMiddle)
{
    const QString longName = QStringLiteral("机房").repeated(40) + QStringLiteral("尾");
    struct Case {
        QString text;
        QString begins;
        QString ends;
    };
    const Case kCases[] = {
        {QStringLiteral("正在处理[%1] 3/8").arg(longName), QStringLiteral("正在处理[机房"), QStringLiteral("尾] 3/8")},
        {QStringLiteral("正在绘制背景色[%1] 120/4000").arg(longName), QStringLiteral("正在绘制背景色[机房"),
         QStringLiteral("尾] 120/4000")},
        {QStringLiteral("打开标签[%1]失败").arg(longName), QStringLiteral("打开标签[机房"), QStringLiteral("尾]失败")},
        {QStringLiteral("已选择：%1.xlsx").arg(longName), QStringLiteral("已选择：机房"), QStringLiteral("尾.xlsx")},
        {QStringLiteral("正在处理[主机] 3/8"), QStringLiteral("正在处理[主机] 3/8"), QString()},
    };
    const QFontMetrics metrics(m_dialog.m_staticStatus->font());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text.toStdString());
        m_dialog.SetStatusText(c.text.toStdString());
        QCoreApplication::processEvents();
        const QString shown = m_dialog.m_staticStatus->text();
        EXPECT_TRUE(shown.startsWith(c.begins)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.ends)) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), m_dialog.m_staticStatus->contentsRect().width());
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.text != shown);
        EXPECT_EQ(m_dialog.m_staticStatus->toolTip(), c.text);
    }
}

// The file dialogs offer the prescribed entry first, then macro workbooks.
TEST(FileDialogFilters, ThePrescribedEntryThenMacroWorkbooks)
{
    EXPECT_EQ(CVelmoraDlg::excelNameFilters(),
              (QStringList{QStringLiteral("Excel文件(*.xlsx)"), QStringLiteral("Excel启用宏的工作簿(*.xlsm)")}));
}

// Where the file dialog opens: the folder of the last choice, also in the
// next run.
TEST_F(DialogTest, TheFileDialogRemembersTheLastFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    m_chosenPath = dir.filePath(QStringLiteral("missing.xlsx"));
    m_dialog.OnSelectExcelFile();
    ASSERT_TRUE(spinUntil([&] { return !m_answerer.seen().empty(); }));
    CVelmoraDlg nextRun;
    EXPECT_EQ(nextRun.fileDialogFolder(), dir.path());
}

// --- desktop habits ----------------------------------------------------------

TEST_F(DialogTest, AClickOnARowTicksIt)
{
    offerSheets(m_dialog, {QStringLiteral("主机"), QStringLiteral("Sheet2")});
    QListWidget* list = m_dialog.m_sheetList;
    const QRect row = list->visualItemRect(list->item(1));
    const QPoint onName(row.right() - 10, row.center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onName);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onName);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    // A click on the box itself ticks once, not twice.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = row;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
}

TEST_F(DialogTest, AltLettersPressTheButtons)
{
    m_dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dialog));
    EXPECT_EQ(m_dialog.m_btnSelect->shortcut(), QKeySequence(Qt::ALT | Qt::Key_E));
    EXPECT_EQ(m_dialog.m_btnStart->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
    // A shortcut presses its button visibly, so the click comes a moment later.
    QTest::keyClick(&m_dialog, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(spinUntil([&] { return m_choices == 1; }, std::chrono::seconds(5)));
    offerSheets(m_dialog, {QStringLiteral("A")});
    QTest::keyClick(&m_dialog, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(spinUntil([&] { return !m_answerer.texts().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(m_answerer.texts(), QStringList{QStringLiteral("请先在列表中勾选需要操作的数据页")});
}

// A question is answered by its letters as on Windows: Y or N, with or
// without Alt.
TEST(PromptBoxTest, QuestionsAnswerToYAndN)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QMessageBox::StandardButton answer;
    };
    const Case kCases[] = {
        {Qt::Key_Y, Qt::NoModifier, QMessageBox::Yes},
        {Qt::Key_N, Qt::NoModifier, QMessageBox::No},
        {Qt::Key_Y, Qt::AltModifier, QMessageBox::Yes},
        {Qt::Key_N, Qt::AltModifier, QMessageBox::No},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        QMargins margins;
        const QMessageBox::StandardButton answer = showPrompt(
            nullptr, {QStringLiteral("是否确认退出？"), {}, {}}, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
            [&](QMessageBox& box) {
                margins = box.layout()->contentsMargins();
                QTimer::singleShot(0, &box, [&box, &c] {
                    box.activateWindow();
                    if (QTest::qWaitForWindowActive(&box)) {
                        QTest::keyClick(&box, c.key, c.modifiers);
                    }
                    // Never left waiting: a box the key did not answer says Cancel.
                    QTimer::singleShot(5000, &box, [&box] { box.done(QMessageBox::Cancel); });
                });
                return static_cast<QMessageBox::StandardButton>(box.exec());
            });
        EXPECT_EQ(answer, c.answer);
        // Text never runs to the frame: a margin of 7 dialog units.
        const DialogUnits du(velmoraDialogFont());
        EXPECT_EQ(margins, QMargins(du.toPixelsX(7), du.toPixelsY(7), du.toPixelsX(7), du.toPixelsY(7)));
    }
}

// --- messages from the sweep threads ---------------------------------------

TEST_F(DialogTest, ShowMessageWaitsForTheUserOrAStop)
{
    std::atomic<bool> returned{false};
    std::thread shower([&] {
        m_dialog.ShowMessage("第一条");
        returned = true;
    });
    // Only the dialog's thread can show, and so dismiss, the message.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned);
    EXPECT_TRUE(spinUntil([&] { return returned.load(); }));
    shower.join();
    ASSERT_EQ(m_answerer.texts(), QStringList{QStringLiteral("第一条")});
    const SeenMessage seen = m_answerer.seen().front();
    EXPECT_EQ(seen.caption, QStringLiteral("提示"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);

    // A raised stop releases the thread although nobody saw the message, and
    // the message is then not shown at all.
    std::thread stopped([&] { m_dialog.ShowMessage("第二条"); });
    m_dialog.m_bStop = true;
    stopped.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_answerer.texts(), QStringList{QStringLiteral("第一条")});
}

}  // namespace
