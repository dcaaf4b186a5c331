#include "CVelmoraApp.h"

#include "CVelmoraDlg.h"

#include <QIcon>

CVelmoraApp::CVelmoraApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    setWindowIcon(QIcon(QStringLiteral(":/velmora/velmora.png")));
}

int CVelmoraApp::InitInstance()
{
    CVelmoraDlg dialog;
    dialog.setMessageHook(m_messageHook);
    if (dialog.OnInitDialog())
        dialog.exec();
    return 0;
}
