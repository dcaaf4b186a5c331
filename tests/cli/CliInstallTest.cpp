#include "CliTestSupport.h"
#include "TestNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Installs the whole build below a temporary DESTDIR with the prefix a distro
// would use, and removes it again through the uninstall script.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_dest.path().string();
        const ProcessResult r = RunProcess({"env", "DESTDIR=" + m_root, "cmake", "--install",
                                            VELMORA_BUILD_DIR, "--prefix", "/usr"});
        m_installLog = r.out + r.err;
        ASSERT_EQ(r.exitCode, 0) << m_installLog;
    }

    std::vector<std::string> Programs() const
    {
        std::vector<std::string> programs = {"velmora-sweep"};
        if (VELMORA_INSTALLS_APP)
            programs.push_back("velmora");
        return programs;
    }

    std::string Installed(const std::string& path) const { return m_root + "/usr/" + path; }

    TempDir m_dest;
    std::string m_root;
    std::string m_installLog;
};

TEST_F(InstallTest, PutsProgramsAndDesktopFilesInPlaceAndTakesThemAway)
{
    std::vector<std::string> files = {"share/applications/velmora.desktop"};
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
        files.push_back(std::string("share/icons/hicolor/") + size + "x" + size + "/apps/velmora.png");
    for (const std::string& program : Programs())
        files.push_back("bin/" + program);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(Installed(file))) << m_installLog;
    }
    for (const std::string& program : Programs())
        EXPECT_EQ(::access(Installed("bin/" + program).c_str(), X_OK), 0) << program;
    const std::string desktop = ReadFile(Installed("share/applications/velmora.desktop"));
    for (const char* line : {"[Desktop Entry]", "Type=Application", "Name=Velmora", "Exec=velmora %f",
                             "Icon=velmora", "Categories=Network;",
                             "MimeType=application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;"}) {
        const std::vector<std::string> lines = Lines(desktop);
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }

    const ProcessResult r = RunProcess(
        {"env", "DESTDIR=" + m_root, "cmake",
         "-DVELMORA_MANIFEST=" VELMORA_BUILD_DIR "/install_manifest.txt", "-P",
         VELMORA_SOURCE_DIR "/cmake/Uninstall.cmake"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& file : files)
        EXPECT_FALSE(fs::exists(Installed(file))) << file;
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        EXPECT_FALSE(entry.is_regular_file()) << "left behind: " << entry.path();
}

TEST_F(InstallTest, GrantsTheRawSocketCapabilityWhenRoot)
{
    if (::geteuid() != 0) {
        // A normal user's install cannot grant it, and must say how to.
        EXPECT_NE(m_installLog.find("setcap cap_net_raw+ep"), std::string::npos) << m_installLog;
        GTEST_SKIP() << "granting a capability needs root";
    }
    for (const std::string& program : Programs()) {
        SCOPED_TRACE(program);
        const ProcessResult r = RunProcess({"getcap", Installed("bin/" + program)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("cap_net_raw=ep"), std::string::npos) << r.out << m_installLog;
    }
}

TEST_F(InstallTest, ANormalUserSweepsWithTheInstalledProgram)
{
    if (const std::string reason = TestNetwork::SkipReason(); !reason.empty())
        GTEST_SKIP() << reason;
    struct statvfs fsInfo {};
    if (::statvfs(m_root.c_str(), &fsInfo) == 0 && (fsInfo.f_flag & ST_NOSUID) != 0)
        GTEST_SKIP() << m_root << " is mounted nosuid, which ignores file capabilities";
    TestNetwork net;
    ASSERT_TRUE(net.ok()) << net.error();
    // No ping group either: only the installed capability lets nobody ping.
    ASSERT_TRUE(net.SetSysctl(net.clientNamespace(), "net.ipv4.ping_group_range", "1 0"));
    TempDir work;
    ASSERT_EQ(::chown(work.path().c_str(), 65534, 65534), 0);
    const std::string hosts = work / "hosts.xlsx";
    std::string why;
    ASSERT_TRUE(MakeWorkbook(hosts, R"([["Hosts", {"A1": "127.0.0.1", "B1": ")" + net.liveHost() +
                                        R"("}]])", &why)) << why;

    ProcessResult r;
    {
        TestNetwork::ClientScope inClient(net);
        ASSERT_TRUE(inClient.entered());
        r = RunProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        Installed("bin/velmora-sweep"), hosts, "--sheets", "Hosts"});
    }
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    CellMap cells;
    ASSERT_TRUE(ReadWorkbook(work / ("hosts-" + DateStamp() + ".xlsx"), &cells, &why)) << why;
    EXPECT_EQ(cells[std::make_pair("Hosts", "A1")].fill, "white");
    EXPECT_EQ(cells[std::make_pair("Hosts", "B1")].fill, "white");
}

}  // namespace
