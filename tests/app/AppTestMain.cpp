#include "app/CVelmoraApp.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The dialog tests need a QApplication; without a display they use Qt's
// offscreen platform, and under Xvfb (the screenshot) a real one.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // What the dialog remembers between runs goes to a folder of the test's
    // own, never to the user's settings.
    QTemporaryDir settings;
    if (!settings.isValid()) {
        return 1;
    }
    setenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()).constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As the program does: Qt's own texts in Chinese.
    if (!CVelmoraApp::installChineseQtTexts(&app)) {
        std::fprintf(stderr, "Qt's Chinese translations are missing (qt6-translations-l10n)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
