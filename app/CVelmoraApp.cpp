/*
 * Starts the program: the constructor sets the version, the window icon and Qt's Chinese texts.
 * InitInstance hands the message hook to the dialog before OnInitDialog, so even the start-up
 * failure box goes through it. It then queues the command-line workbook and runs the dialog
 * modally. The static helpers read the command line without needing a running application.
 */
#include "app/CVelmoraApp.h"

#include "app/CVelmoraDlg.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

CVelmoraApp::CVelmoraApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    setWindowIcon(QIcon(QStringLiteral(":/velmora/velmora.png")));
    installChineseQtTexts(this);
}

bool CVelmoraApp::installChineseQtTexts(QCoreApplication* app)
{
    // Parented to the application, which keeps the translator once installed; a failed load
    // deletes it at once.
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    app->installTranslator(translator);
    return true;
}

int CVelmoraApp::InitInstance()
{
    CVelmoraDlg dialog;
    dialog.setMessageHook(m_messageHook);
    // When the dialog cannot start, exec never runs and the exit code is 1.
    if (!dialog.OnInitDialog()) {
        return 1;
    }
    const QString workbook = workbookArgument(arguments());
    if (!workbook.isEmpty()) {
        // The zero timer fires only once exec's event loop runs, so the file opens in a shown
        // dialog. Capturing dialog by reference holds because exec blocks until the dialog ends.
        QTimer::singleShot(0, &dialog, [&dialog, workbook] { dialog.openExcelFile(workbook); });
    }
    dialog.exec();
    return 0;
}

QString CVelmoraApp::workbookArgument(const QStringList& arguments)
{
    // Qt has taken its own options (-platform, ...) out already; a desktop
    // passes the file as the one remaining argument.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Index 0 is the program name. The first argument that is not an option, or is a lone "-",
        // wins. For {"velmora","-x","a.xlsx","b.xlsx"} this returns "a.xlsx", and b.xlsx is
        // ignored.
        if (!arguments[i].startsWith(QLatin1Char('-')) || arguments[i] == QLatin1String("-")) {
            return arguments[i];
        }
    }
    return {};
}

bool CVelmoraApp::terminalAnswer(const std::vector<std::string>& args, std::string* text)
{
    for (const std::string& arg : args) {
        // Nothing after "--" is read, so "velmora -- --help" returns false.
        if (arg == "--") {
            break;
        }
        // Arguments are checked in order and the first match answers, so "--help --version" prints
        // the help.
        if (arg == "--version" || arg == "-V") {
            *text = "velmora " VELMORA_VERSION "\n";
            return true;
        }
        if (arg == "--help" || arg == "-h") {
            *text = "Usage: velmora [WORKBOOK.xlsx]\n"
                    "       velmora --help | --version\n"
                    "\n"
                    "Opens the Velmora dialog: choose an .xlsx workbook and tick its worksheets;\n"
                    "every cell whose text is a dotted-quad IPv4 address is pinged three times\n"
                    "(one failure makes it unreachable), and a copy named with the day's date is\n"
                    "saved next to the workbook (hosts.xlsx -> hosts-YYYYMMDD.xlsx) with reachable\n"
                    "address cells filled white and unreachable ones red. The chosen workbook is\n"
                    "never changed. WORKBOOK, when given, is opened as if chosen in the dialog.\n"
                    "\n"
                    "  -h, --help     show this text and exit\n"
                    "  -V, --version  show the version and exit\n"
                    "\n"
                    "Qt's own options (-platform, -style, ...) are accepted as well.\n"
                    "Exit status: 0 when the dialog ran, 1 when it could not start (no right to\n"
                    "send ICMP: the message says how an administrator grants it).\n"
                    "For servers and scripts, velmora-sweep does the same sweep from a terminal.\n";
            return true;
        }
    }
    return false;
}
