#include "CVelmoraApp.h"
#include "Process.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <grp.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// In the child: become an ordinary user in a network namespace of its own,
// where neither a raw socket nor the ping group is allowed, and run the
// program with its message boxes answered through the pipe.
[[noreturn]] void runUnprivileged(int messages, int errors)
{
    dup2(errors, STDERR_FILENO);
    if (unshare(CLONE_NEWNET) != 0 || setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        std::perror("cannot drop to an unprivileged user");
        _exit(90);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "velmora";
    char* argv[] = {name, nullptr};
    CVelmoraApp app(argc, argv);
    app.setMessageHook([messages](QMessageBox& box) {
        const QByteArray line = (box.text() + QLatin1Char('|') + box.windowTitle() + QLatin1Char('|') +
                                 QString::number(box.icon()) + QLatin1Char('|') +
                                 QString::number(box.standardButtons()) + QLatin1Char('\n'))
                                    .toUtf8();
        if (write(messages, line.constData(), static_cast<size_t>(line.size())) != line.size()) {
            _exit(91);
        }
        return QMessageBox::Ok;
    });
    const int code = app.InitInstance();
    std::fflush(stderr);
    _exit(code);
}

TEST(StartupTest, WithoutTheRightToSendIcmpItSaysSoAndExitsWithZero)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start the program as an unprivileged user in a network "
                        "namespace of its own";
    }
    const ProcessResult run = runFunction([]() -> int {
        // The message boxes get standard output to themselves; whatever else
        // the program prints there goes with its standard error.
        const int messages = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        runUnprivileged(messages, STDERR_FILENO);
    });
    const std::string& shown = run.out;
    const std::string& stderrText = run.err;

    ASSERT_GE(run.exitCode, 0) << run.describe();
    EXPECT_EQ(run.exitCode, 0) << stderrText;
    // "初始化失败", and beneath it how to grant the right to this program and
    // to this user's group; the same how-to goes to standard error.
    const std::string tail = "|提示|" + std::to_string(QMessageBox::NoIcon) + "|" + std::to_string(QMessageBox::Ok) +
                             "\n";
    ASSERT_EQ(shown.rfind("初始化失败\n\n", 0), 0u) << shown;
    ASSERT_GT(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const std::string& hint : {"setcap cap_net_raw+ep " + self, std::string("ping_group_range=\"65534 65534\"")}) {
        EXPECT_NE(shown.find(hint), std::string::npos) << hint << " missing from:\n" << shown;
        EXPECT_NE(stderrText.find(hint), std::string::npos) << hint << " missing from:\n" << stderrText;
    }
}

}  // namespace
