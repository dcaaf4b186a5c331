#include "CVelmoraApp.h"

#include "CVelmoraDlg.h"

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
    if (!dialog.OnInitDialog()) {
        return 0;
    }
    const QString workbook = workbookArgument(arguments());
    if (!workbook.isEmpty()) {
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
        if (!arguments[i].startsWith(QLatin1Char('-')) || arguments[i] == QLatin1String("-")) {
            return arguments[i];
        }
    }
    return {};
}
