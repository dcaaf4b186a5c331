#pragma once

#include "app/PromptBox.h"

#include <QApplication>

#include <string>
#include <vector>

// The application object: runs the main dialog until it ends; the process then
// exits with code 0 whichever way the dialog ended, or 1 when it could not
// start (no right to send ICMP).
class CVelmoraApp : public QApplication {
    Q_OBJECT

public:
    CVelmoraApp(int& argc, char** argv);

    // Runs the whole program and returns its exit code.
    int InitInstance();

    // Qt's own texts (the file dialog, the standard buttons) in Chinese, like
    // the dialog, whatever the locale. False when Qt's translations are not
    // installed (Debian: qt6-translations-l10n); the texts then stay English.
    static bool installChineseQtTexts(QCoreApplication* app);

    // The workbook named on the command line (velmora FILE.xlsx), empty when
    // none; arguments as QCoreApplication::arguments() gives them.
    static QString workbookArgument(const QStringList& arguments);

    // velmora --help, -h, --version and -V answer on the terminal, in
    // English like every command line, without any window (and before Qt
    // loads a plugin): true with *text set when args (without the program
    // name) ask for one of them.
    static bool terminalAnswer(const std::vector<std::string>& args, std::string* text);

    // Answers the dialog's message boxes instead of the user (tests).
    void setMessageHook(MessageHook hook) { m_messageHook = std::move(hook); }

private:
    MessageHook m_messageHook;
};
