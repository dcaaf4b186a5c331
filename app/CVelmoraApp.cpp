#include "CVelmoraApp.h"

#include "CVelmoraDlg.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

CVelmoraApp::CVelmoraApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    setWindowIcon(QIcon(QStringLiteral(":/velmora/velmora.png")));
    InstallChineseQtTexts(this);
}

bool CVelmoraApp::InstallChineseQtTexts(QCoreApplication* app)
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
    if (dialog.OnInitDialog())
        dialog.exec();
    return 0;
}
