#include "app/CVelmoraApp.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <grp.h>
#include <sched.h>
#include <sys/statvfs.h>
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
        QString detailsButton;
        for (QAbstractButton* button : box.buttons()) {
            if (box.buttonRole(button) == QMessageBox::ActionRole) {
                detailsButton = button->text();
            }
        }
        const QByteArray line = (QStringLiteral("text=") + box.text() + QStringLiteral("\ninformative=") +
                                 box.informativeText() + QStringLiteral("\ndetails=") + box.detailedText() +
                                 QStringLiteral("\nbox=") + box.windowTitle() + QLatin1Char('|') +
                                 QString::number(box.icon()) + QLatin1Char('|') +
                                 QString::number(box.standardButtons()) + QStringLiteral("\nfont=") +
                                 box.font().family() + QLatin1Char(' ') + QString::number(box.font().pointSize()) +
                                 QStringLiteral("\ndetailsButton=") + detailsButton + QLatin1Char('\n'))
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

TEST(StartupTest, WithoutTheRightToSendIcmpItSaysSoAndExitsNonZero)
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
    EXPECT_EQ(run.exitCode, 1) << stderrText;
    // "初始化失败", beneath it in Chinese what an administrator must do, in
    // the dialog's font; the commands themselves in the details and on
    // standard error.
    ASSERT_EQ(shown.rfind("text=初始化失败\ninformative=", 0), 0u) << shown;
    for (const char* words : {"管理员", "重新安装"}) {
        EXPECT_NE(shown.find(words), std::string::npos) << words << " missing from:\n" << shown;
    }
    // The text names the details button as Qt's Chinese texts label it.
    const size_t buttonAt = shown.find("\ndetailsButton=");
    ASSERT_NE(buttonAt, std::string::npos) << shown;
    const std::string button = shown.substr(buttonAt + 15, shown.find('\n', buttonAt + 1) - buttonAt - 15);
    EXPECT_EQ(button, "显示详情...");
    EXPECT_NE(shown.find("按“" + button + "”中的命令"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nbox=提示|" + std::to_string(QMessageBox::NoIcon) + "|" + std::to_string(QMessageBox::Ok) +
                         "\nfont=Noto Sans CJK SC 12\n"),
              std::string::npos)
        << shown;
    const std::string details = shown.substr(shown.find("\ndetails="), shown.find("\nbox=") - shown.find("\ndetails="));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const std::string& hint : {"setcap cap_net_raw+ep " + self, std::string("ping_group_range=\"65534 65534\"")}) {
        EXPECT_NE(details.find(hint), std::string::npos) << hint << " missing from:\n" << shown;
        EXPECT_NE(stderrText.find(hint), std::string::npos) << hint << " missing from:\n" << stderrText;
    }
}

// velmora --help and --version answer on the terminal and end, with no
// display and no window.
TEST(StartupTest, HelpAndVersionAnswerOnTheTerminal)
{
    struct Case {
        const char* argument;
        const char* answer;
    };
    const Case kCases[] = {
        {"--help", "Usage: velmora [WORKBOOK.xlsx]\n"},
        {"-h", "Usage: velmora [WORKBOOK.xlsx]\n"},
        {"--version", "velmora 1.0.0.1\n"},
        {"-V", "velmora 1.0.0.1\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.argument);
        const ProcessResult run = runProcess(
            {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=none", VELMORA_APP_BINARY, c.argument});
        EXPECT_EQ(run.exitCode, 0) << run.describe();
        EXPECT_EQ(run.out.rfind(c.answer, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// --- privilege ---------------------------------------------------------------

namespace fs = std::filesystem;

// The marker plugins the build made, by the folder Qt looks in for their kind.
std::map<std::string, std::string> markerPlugins()
{
    std::map<std::string, std::string> plugins;
    std::stringstream list(VELMORA_MARKER_PLUGINS);
    std::string entry;
    while (std::getline(list, entry, ',')) {
        const size_t equals = entry.find('=');
        plugins[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return plugins;
}

// The CapEff line of every thread of the process, each with its thread id.
std::vector<std::string> effectiveCapabilities(pid_t pid)
{
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("CapEff:", 0) == 0) {
                lines.push_back(task.path().filename().string() + " " + line);
            }
        }
    }
    return lines;
}

bool waitForFile(const fs::path& path, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The dialog installed as the package installs it (cap_net_raw+ep), started
// by an ordinary user who names a plugin of their own in each way Qt offers.
// The plugin must load with the user's rights only: no packet socket, no
// raw or packet socket among the process's descriptors, no descriptor that
// takes IP_HDRINCL, and no thread of the program with an effective
// capability.
TEST(StartupTest, PluginsTheUserNamesGetNoCapability)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to grant the capability and to start the program as another user";
    }
    TempDir work;
    struct statvfs fsInfo {};
    if (::statvfs(work.path().c_str(), &fsInfo) == 0 && (fsInfo.f_flag & ST_NOSUID) != 0) {
        GTEST_SKIP() << work.path() << " is mounted nosuid, which ignores file capabilities";
    }
    const fs::path program = work / "velmora";
    fs::copy_file(VELMORA_APP_BINARY, program);
    const ProcessResult granted = runProcess({"setcap", "cap_net_raw+ep", program.string()});
    ASSERT_EQ(granted.exitCode, 0) << granted.describe();
    const fs::path plugins = work / "plugins";
    for (const auto& [kind, file] : markerPlugins()) {
        fs::create_directories(plugins / kind);
        fs::copy_file(file, plugins / kind / fs::path(file).filename());
    }
    const fs::path markers = work / "markers";
    fs::create_directory(markers);
    fs::permissions(markers, fs::perms::all);

    struct Case {
        const char* route;
        const char* kind;  // the marker the plugin leaves
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
    };
    const std::string platforms = (plugins / "platforms").string();
    const std::string pluginPath = "QT_PLUGIN_PATH=" + plugins.string();
    const Case kCases[] = {
        {"platform plugin folder",
         "platforms",
         {"QT_QPA_PLATFORM_PLUGIN_PATH=" + platforms, "QT_QPA_PLATFORM=velmoratest"},
         {}},
        {"plugin path, platform", "platforms", {pluginPath, "QT_QPA_PLATFORM=velmoratest"}, {}},
        {"plugin path, platform theme",
         "platformthemes",
         {pluginPath, "QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORMTHEME=velmoratest"},
         {}},
        {"plugin path, style",
         "styles",
         {pluginPath, "QT_QPA_PLATFORM=offscreen", "QT_STYLE_OVERRIDE=velmoratest"},
         {}},
        {"plugin path, input method",
         "platforminputcontexts",
         {pluginPath, "QT_QPA_PLATFORM=offscreen", "QT_IM_MODULE=velmoratest"},
         {}},
        {"arguments", "platforms", {}, {"-platformpluginpath", platforms, "-platform", "velmoratest"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.route);
        for (const auto& entry : fs::directory_iterator(markers)) {
            fs::remove(entry.path());
        }
        std::vector<std::string> argv = {"setpriv",
                                         "--reuid=65534",
                                         "--regid=65534",
                                         "--clear-groups",
                                         "env",
                                         "-u",
                                         "QT_QPA_PLATFORM",
                                         "VELMORA_PLUGIN_MARKERS=" + markers.string()};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.push_back(program.string());
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess child = ChildProcess::startProgram(argv);
        ASSERT_TRUE(child.started());
        const bool loaded = waitForFile(markers / (std::string("loaded-") + c.kind), std::chrono::seconds(60));
        const std::vector<std::string> threads = effectiveCapabilities(child.pid());
        ::kill(child.pid(), SIGKILL);
        const ProcessResult run = child.finish({"", std::chrono::seconds(30), {}});
        ASSERT_TRUE(loaded) << "Qt never loaded the plugin: " << run.describe();
        for (const char* marker : {"packet", "packetfd", "rawfd", "hdrincl"}) {
            EXPECT_FALSE(fs::exists(markers / (std::string(marker) + "-" + c.kind))) << "the plugin got " << marker;
        }
        for (const std::string& thread : threads) {
            EXPECT_NE(thread.find("0000000000000000"), std::string::npos) << thread;
        }
    }
}

}  // namespace
