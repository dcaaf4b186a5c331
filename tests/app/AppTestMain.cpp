#include "CVelmoraApp.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The dialog tests need a QApplication; without a display they use Qt's
// offscreen platform, and under Xvfb (the screenshot) a real one.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As the program does: Qt's own texts in Chinese.
    if (!CVelmoraApp::installChineseQtTexts(&app)) {
        std::fprintf(stderr, "Qt's Chinese translations are missing (qt6-translations-l10n)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
