#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// The dialog tests need a QApplication; without a display they use Qt's
// offscreen platform, and under Xvfb (the screenshot) a real one.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
