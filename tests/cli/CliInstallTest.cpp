#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Below the prefix: the AppStream metadata and /usr/share/doc/velmora.
const char* const kMetainfo = "share/metainfo/invalid.velmora.velmora.metainfo.xml";
const char* const kDocumentation[] = {kMetainfo, "share/doc/velmora/copyright", "share/doc/velmora/changelog.gz",
                                      "share/doc/velmora/README.md.gz", "share/doc/velmora/velmora-sweep.md.gz"};

// Sweeps 127.0.0.1, the live host and the silent host (A1, B1, C1 of sheet
// Hosts; the silent one only when withSilent) with program as nobody, in a
// test network whose ping group admits nobody: only the program's own
// capability lets it ping. *cells: the dated copy, as openpyxl reads it.
void sweepAsNobody(const std::string& program, const std::vector<std::string>& extraArgs, ProcessResult* result,
                   CellMap* cells, bool withSilent = false)
{
    TestNetwork net;
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.setSysctl(net.clientNamespace(), "net.ipv4.ping_group_range", "1 0"));
    TempDir work;
    ASSERT_EQ(::chown(work.path().c_str(), 65534, 65534), 0);
    const std::string hosts = work / "hosts.xlsx";
    std::string why;
    const std::string silent = withSilent ? R"(, "C1": ")" + net.silentHost() + "\"" : std::string();
    ASSERT_TRUE(makeWorkbook("layout", hosts,
                             {R"([["Hosts", {"A1": "127.0.0.1", "B1": ")" + net.liveHost() + "\"" + silent + "}]]"}));
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     program,   hosts,           "--sheets",      "Hosts"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    {
        TestNetwork::ClientScope inClient(net);
        ASSERT_TRUE(inClient.entered());
        *result = runProcess(argv);
    }
    ASSERT_TRUE(readWorkbook(work / ("hosts-" + dateStamp() + ".xlsx"), cells, &why)) << why << result->err;
}

// Installs the whole build below a temporary DESTDIR with the prefix a distro
// would use, and removes it again through the uninstall script.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_dest.path().string();
        const ProcessResult r = runProcess(
            {"env", "DESTDIR=" + m_root, "cmake", "--install", VELMORA_BUILD_DIR, "--prefix", "/usr"});
        m_installLog = r.out + r.err;
        ASSERT_EQ(r.exitCode, 0) << m_installLog;
    }

    std::vector<std::string> programs() const
    {
        std::vector<std::string> programs = {"velmora-sweep"};
        if (VELMORA_INSTALLS_APP) {
            programs.push_back("velmora");
        }
        return programs;
    }

    std::string installedPath(const std::string& path) const { return m_root + "/usr/" + path; }

    TempDir m_dest;
    std::string m_root;
    std::string m_installLog;
};

TEST_F(InstallTest, PutsProgramsAndDesktopFilesInPlaceAndTakesThemAway)
{
    std::vector<std::string> files = {"share/applications/velmora.desktop"};
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"}) {
        files.push_back(std::string("share/icons/hicolor/") + size + "x" + size + "/apps/velmora.png");
    }
    for (const std::string& program : programs()) {
        files.push_back("bin/" + program);
    }
    // The daily sweep's units, where systemd looks for a distribution's, and
    // the user they run as.
    files.push_back("lib/sysusers.d/velmora.conf");
    for (const char* file : kDocumentation) {
        files.push_back(file);
    }
    const std::string service = m_root + VELMORA_USR_UNIT_DIR "/velmora-sweep@.service";
    const std::vector<std::string> units = {service, m_root + VELMORA_USR_UNIT_DIR "/velmora-sweep@.timer"};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(installedPath(file))) << m_installLog;
    }
    for (const std::string& unit : units) {
        EXPECT_TRUE(fs::is_regular_file(unit)) << unit << "\n" << m_installLog;
    }
    // The service runs the program this install put in place.
    const std::vector<std::string> serviceLines = splitLines(readFile(service));
    EXPECT_NE(std::find(serviceLines.begin(), serviceLines.end(),
                        "ExecStart=/usr/bin/velmora-sweep $VELMORA_SWEEP_OPTIONS -- %f"),
              serviceLines.end());
    for (const std::string& program : programs()) {
        SCOPED_TRACE(program);
        EXPECT_EQ(::access(installedPath("bin/" + program).c_str(), X_OK), 0);
        // What a user runs carries no symbols or debug information.
        const std::string kind = runProcess({"file", "-b", installedPath("bin/" + program)}).out;
        EXPECT_NE(kind.find(", stripped"), std::string::npos) << kind;
        // Nor the compiler's version string, which dh_strip takes away too.
        const std::string sections = runProcess({"readelf", "-S", "-W", installedPath("bin/" + program)}).out;
        EXPECT_EQ(sections.find(" .comment "), std::string::npos) << sections;
    }
    const std::string desktop = readFile(installedPath("share/applications/velmora.desktop"));
    for (const char* line : {"[Desktop Entry]", "Type=Application", "Name=Velmora", "Exec=velmora %f", "Icon=velmora",
                             "Categories=Network;",
                             "MimeType=application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;"
                             "application/vnd.ms-excel.sheet.macroEnabled.12;"}) {
        const std::vector<std::string> lines = splitLines(desktop);
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }

    const ProcessResult r = runProcess({"env", "DESTDIR=" + m_root, "cmake",
                                        "-DVELMORA_MANIFEST=" VELMORA_BUILD_DIR "/install_manifest.txt", "-P",
                                        VELMORA_SOURCE_DIR "/cmake/Uninstall.cmake"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& file : files) {
        EXPECT_FALSE(fs::exists(installedPath(file))) << file;
    }
    for (const std::string& unit : units) {
        EXPECT_FALSE(fs::exists(unit)) << unit;
    }
    for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
        EXPECT_FALSE(entry.is_regular_file()) << "left behind: " << entry.path();
    }
}

TEST_F(InstallTest, GrantsTheRawSocketCapabilityWhenRoot)
{
    if (::geteuid() != 0) {
        // A normal user's install cannot grant it, and must say how to.
        EXPECT_NE(m_installLog.find("setcap cap_net_raw+ep"), std::string::npos) << m_installLog;
        GTEST_SKIP() << "granting a capability needs root";
    }
    for (const std::string& program : programs()) {
        SCOPED_TRACE(program);
        const ProcessResult r = runProcess({"getcap", installedPath("bin/" + program)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("cap_net_raw=ep"), std::string::npos) << r.out << m_installLog;
    }
}

TEST_F(InstallTest, ANormalUserSweepsWithTheInstalledProgram)
{
    if (const std::string reason = TestNetwork::skipReason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    struct statvfs fsInfo {};
    if (::statvfs(m_root.c_str(), &fsInfo) == 0 && (fsInfo.f_flag & ST_NOSUID) != 0) {
        GTEST_SKIP() << m_root << " is mounted nosuid, which ignores file capabilities";
    }
    ProcessResult r;
    CellMap cells;
    ASSERT_NO_FATAL_FAILURE(sweepAsNobody(installedPath("bin/velmora-sweep"), {}, &r, &cells));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(cells[std::make_pair("Hosts", "A1")].fill, "white");
    EXPECT_EQ(cells[std::make_pair("Hosts", "B1")].fill, "white");
}

// --- completion ---------------------------------------------------------------

// What bash offers for a command line whose last word is being typed, with
// the built velmora-sweep on PATH reading the sheet names.
std::vector<std::string> complete(const std::string& folder, const std::vector<std::string>& words)
{
    std::string array;
    for (const std::string& w : words) {
        array += " '" + w + "'";
    }
    const std::string script = "cd \"$1\" && PATH=\"$2:$PATH\" && . \"$3\" && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _velmora_sweep 2>/dev/null;"
                               " printf '%s\\n' \"${COMPREPLY[@]}\"";
    const ProcessResult r = runProcess({"bash", "--norc", "-c", script, "bash", folder,
                                        fs::path(VELMORA_SWEEP_BINARY).parent_path().string(),
                                        VELMORA_SOURCE_DIR "/res/completion/velmora-sweep"});
    std::vector<std::string> offered = splitLines(r.out);
    offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
    return offered;
}

TEST(BashCompletion, OffersOptionsWorkbooksAndSheetNames)
{
    TempDir dir;
    ASSERT_TRUE(makeWorkbook("layout", dir / "hosts.xlsx", {R"([["Hosts", {"A1": "127.0.0.1"}], ["Far east", {}]])"}));
    writeFile(dir / "notes.txt", "not a workbook");
    writeFile(dir / "r.csv", "");
    fs::create_directory(dir / "sub");
    struct Case {
        std::vector<std::string> words;  // after the program's name; the last is being typed
        std::vector<std::string> offered;
    };
    const Case kCases[] = {
        {{"--re"}, {"--report", "--report-beside"}},
        {{"hosts.xlsx", "--q"}, {"--quiet"}},
        {{"ho"}, {"hosts.xlsx"}},
        {{""}, {"sub", "hosts.xlsx"}},
        // Quoted for the line: the shell gives the program "Far east".
        {{"hosts.xlsx", "--sheets", ""}, {"all", "Hosts", "Far\\ east"}},
        {{"--sheets", "F", "ho"}, {"hosts.xlsx"}},
        {{"hosts.xlsx", "--sheets", "Hosts,F"}, {"Hosts\\,Far\\ east"}},
        {{"hosts.xlsx", "--sheets", "=", "H"}, {"Hosts"}},
        {{
             "--sheets",
             "",
         },
         {}},  // no workbook yet: nothing to list
        {{"hosts.xlsx", "--format", ""}, {"csv", "json"}},
        {{"hosts.xlsx", "--report", ""}, {"sub", "r.csv"}},
        {{"hosts.xlsx", "--tc"}, {"--tcp-check"}},
        {{"hosts.xlsx", "--tcp-check", ""}, {}},  // port numbers: nothing to offer
        {{"--tcp-check", "22", "ho"}, {"hosts.xlsx"}},
        {{"--tcp-check", "22", "hosts.xlsx", "--sheets", "F"}, {"Far\\ east"}},
        {{"hosts.xlsx", "--his"}, {"--history"}},
        {{"hosts.xlsx", "--history", ""}, {}},
        // A value of --on-change is a command line, never the workbook.
        {{"--on-change", "hosts.xlsx", "--sheets", ""}, {}},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> words = {"velmora-sweep"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(::testing::PrintToString(words));
        EXPECT_EQ(complete(dir.path().string(), words), c.offered);
    }
}

// Sheet names that are shell syntax: what the completion offers for the
// --sheets value typed (raw) of which readline replaces the end (text),
// then the completed line run with a stand-in velmora-sweep that prints
// its arguments. Each gives the program exactly the name, in the list
// syntax it reads, and nothing in a name is run.
TEST(BashCompletion, QuotesHostileSheetNamesAndRunsNone)
{
    TempDir dir;
    ASSERT_TRUE(makeWorkbook("layout", dir / "hosts.xlsx",
                             {R"js([["Hosts", {}], ["x$(touch PWNED)", {}], ["Sheet 2", {}], ["c,d", {}],)js"
                              R"js( ["it's", {}], ["say \"hi\"", {}], ["back`touch PWNED`tick", {}]])js"}));
    struct Case {
        const char* raw;                  // the word on the line
        const char* text;                 // its end readline replaces
        const char* close;                // the quote readline adds after a single match
        std::vector<std::string> sheets;  // the --sheets value the program gets, one per match
    };
    const Case kCases[] = {
        {"x", "x", "", {"x$(touch PWNED)"}},
        {"Sh", "Sh", "", {"Sheet 2"}},
        {"Sheet\\ ", "Sheet\\ ", "", {"Sheet 2"}},
        {"c", "c", "", {"c\\,d"}},  // a comma of a name, escaped for the list
        {"it", "it", "", {"it's"}},
        {"say", "say", "", {"say \"hi\""}},
        {"back", "back", "", {"back`touch PWNED`tick"}},
        {"Hosts,Sh", "Hosts,Sh", "", {"Hosts,Sheet 2"}},
        {"c\\\\,d,b", "c\\\\,d,b", "", {"c\\,d,back`touch PWNED`tick"}},
        // Inside a quote the user opened, readline replaces what follows it.
        {"'Sh", "Sh", "'", {"Sheet 2"}},
        {"'it", "it", "'", {"it's"}},
        {"\"x", "x", "\"", {"x$(touch PWNED)"}},
        {"\"say", "say", "\"", {"say \"hi\""}},
        // Lists only from names that exist.
        {"Nope,Sh", "Nope,Sh", "", {}},
        {"9,Sh", "9,Sh", "", {}},
        {"7,Sh", "7,Sh", "", {"7,Sheet 2"}},
        {"H", "H", "", {"Hosts"}},
    };
    // $4 the raw word, $5 the text, $6 the closing quote: each match as the
    // line it completes, evaluated after velmora-sweep is the stand-in.
    const std::string script = "cd \"$1\" && PATH=\"$2:$PATH\" && . \"$3\" || exit 1\n"
                               "COMP_WORDS=(velmora-sweep hosts.xlsx --sheets \"$4\"); COMP_CWORD=3; COMPREPLY=()\n"
                               "_velmora_sweep velmora-sweep \"$5\" --sheets 2>/dev/null\n"
                               "velmora-sweep() { printf '%s\\n' \"$3\"; }\n"
                               "close=; ((${#COMPREPLY[@]} == 1)) && close=$6\n"
                               "for reply in \"${COMPREPLY[@]}\"; do\n"
                               "    eval \"velmora-sweep hosts.xlsx --sheets ${4:0:${#4}-${#5}}$reply$close\"\n"
                               "done\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.raw);
        const ProcessResult r = runProcess({"bash", "--norc", "-c", script, "bash", dir.path().string(),
                                            fs::path(VELMORA_SWEEP_BINARY).parent_path().string(),
                                            VELMORA_SOURCE_DIR "/res/completion/velmora-sweep", c.raw, c.text,
                                            c.close});
        EXPECT_EQ(splitLines(r.out), c.sheets) << r.describe();
        EXPECT_FALSE(fs::exists(dir / "PWNED")) << "a sheet's name was run";
    }
}

// --- the Debian package ---------------------------------------------------------

std::string packageStatus(const std::string& package)
{
    return runProcess({"dpkg-query", "-W", "-f=${Package} ${Version} ${Status}\n", package}).out;
}

std::vector<std::string> linesOf(const std::string& path)
{
    return splitLines(readFile(path));
}

// The installed units of the daily sweep as systemd reads them, loaded for
// workbooks' instances (a template loads only as one): systemd-analyze
// verify must find nothing to say, since a misspelt key or value is only
// warned about and the service would then run without that protection, and
// a %f that gave no absolute path would be warned about in RequiresMountsFor=.
void verifyDailySweepUnits()
{
    ASSERT_EQ(runProcess({"systemd-analyze", "--version"}).exitCode, 0)
        << "systemd-analyze is missing: run bash scripts/install-deps.sh --test";
    for (const char* workbook : {"/srv/net/hosts.xlsx", "/home/ops/机房 A/hosts-2.xlsx"}) {
        SCOPED_TRACE(workbook);
        const ProcessResult escaped = runProcess({"systemd-escape", "--path", workbook});
        ASSERT_EQ(escaped.exitCode, 0) << escaped.err;
        const std::string instance = "velmora-sweep@" + splitLines(escaped.out).at(0);
        const ProcessResult r = runProcess({"systemd-analyze", "verify", instance + ".service", instance + ".timer"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
    }
}

// The service's rights, line for line: the one capability, the one folder
// it writes, the address families the probe opens. A line that grants more
// under one of these keys is a fault as well.
void checkDailySweepSandbox(const std::string& service)
{
    const std::vector<std::string> granted = {
        "User=velmora",
        "AmbientCapabilities=CAP_NET_RAW",
        "CapabilityBoundingSet=CAP_NET_RAW",
        "ReadWritePaths=-%t/velmora-sweep/%i/folder",
        "RestrictAddressFamilies=AF_INET AF_NETLINK AF_UNIX",
    };
    const std::vector<std::string> kept = {
        "NoNewPrivileges=yes",
        "ProtectSystem=strict",
        "ProtectHome=read-only",
        "PrivateTmp=yes",
        "PrivateDevices=yes",
        "ProtectKernelTunables=yes",
        "ProtectKernelModules=yes",
        "ProtectKernelLogs=yes",
        "ProtectControlGroups=yes",
        "ProtectClock=yes",
        "RestrictNamespaces=yes",
        "RestrictRealtime=yes",
        "RestrictSUIDSGID=yes",
        "LockPersonality=yes",
        "MemoryDenyWriteExecute=yes",
        "SystemCallFilter=@system-service",
        "SystemCallArchitectures=native",
    };
    const std::vector<std::string> lines = linesOf(service);
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const std::vector<std::string>* table : {&granted, &kept}) {
        for (const std::string& line : *table) {
            EXPECT_TRUE(has(line)) << line;
        }
    }
    for (const std::string& line : lines) {
        const std::string key = line.substr(0, line.find('=') + 1);
        const bool grantKey = std::any_of(granted.begin(), granted.end(),
                                          [&key](const std::string& g) { return g.rfind(key, 0) == 0; });
        EXPECT_TRUE(key.empty() || !grantKey || std::find(granted.begin(), granted.end(), line) != granted.end())
            << "grants more: " << line;
    }
}

// lintian on the package with its notes shown: no error and no warning (its
// default level's verdict), and none of the notes on what a hardened and
// fully stripped build avoids. Its whole output is printed on failure.
void expectLintianFindsNothing(const std::string& deb)
{
    ASSERT_EQ(runProcess({"lintian", "--version"}).exitCode, 0)
        << "lintian is missing: run bash scripts/install-deps.sh --test";
    const ProcessResult r = runProcess({"lintian", "--display-info", deb});
    std::string findings;
    for (const std::string& line : splitLines(r.out)) {
        const bool errorOrWarning = line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0;
        const bool buildNote = line.rfind("I: ", 0) == 0 &&
                               (line.find(": hardening-") != std::string::npos ||
                                line.find(": binary-has-unneeded-section") != std::string::npos);
        if (errorOrWarning || buildNote) {
            findings += line + "\n";
        }
    }
    EXPECT_TRUE(findings.empty() && r.exitCode == 0) << "lintian found:\n"
                                                     << findings << "its whole output:\n"
                                                     << r.describe();
}

// /usr/share/doc/velmora as Debian lays it out for a native package, holding
// what an administrator looks up (the report's fields among it), and the
// AppStream metadata as software centres check it.
void checkDocumentation()
{
    const std::vector<std::string> copyright = linesOf("/usr/share/doc/velmora/copyright");
    ASSERT_FALSE(copyright.empty());
    EXPECT_EQ(copyright[0], "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    struct Case {
        const char* file;
        const char* begins;  // its first line
        const char* holds;
    };
    const Case kCases[] = {
        {"changelog.gz", "velmora (" VELMORA_PACKAGE_VERSION ") unstable; urgency=medium", "velmora@velmora.invalid"},
        {"README.md.gz", "# Velmora", "## Debian package"},
        {"velmora-sweep.md.gz", "## The command line: velmora-sweep", "| `sweeps_in_state` |"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const ProcessResult text = runProcess({"zcat", std::string("/usr/share/doc/velmora/") + c.file});
        ASSERT_EQ(text.exitCode, 0) << text.describe();
        EXPECT_EQ(text.out.substr(0, text.out.find('\n')), c.begins);
        EXPECT_NE(text.out.find(c.holds), std::string::npos);
    }
    // --no-net: the check stays on this machine.
    const ProcessResult valid = runProcess({"appstreamcli", "validate", "--no-net", std::string("/usr/") + kMetainfo});
    EXPECT_EQ(valid.exitCode, 0) << valid.describe();
}

// Builds the package from the release build (incrementally), installs it as
// an administrator would, sweeps with it as nobody, and purges it again: the
// machine's package list ends as it began. lintian checks it on the way.
// Another apt or dpkg at work on the machine (an upgrade, another build's
// round trip) holds dpkg's lock for a while: the round trip waits its turn
// instead of failing.
constexpr const char* kWaitForDpkg = "DPkg::Lock::Timeout=600";

TEST(DebianPackage, InstallsSweepsAsNobodyAndPurges)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "installing a package needs root";
    }
    if (const std::string reason = TestNetwork::skipReason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (packageStatus("velmora").find("install ok installed") != std::string::npos) {
        GTEST_SKIP() << "a velmora package is installed already; the test would replace it";
    }
    const std::string deb = VELMORA_SOURCE_DIR "/build/release/velmora_" VELMORA_PACKAGE_VERSION "_amd64.deb";
    const ProcessResult built = runProcess(
        {"sh", "-c",
         "cd \"$1\" && cmake --preset release >/dev/null && nice cmake --build --preset release --target "
         "velmora velmora-sweep velmora_docs && cd build/release && cpack -G DEB",
         "sh", VELMORA_SOURCE_DIR});
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    ASSERT_TRUE(fs::is_regular_file(deb)) << built.out;

    const ProcessResult depends = runProcess({"dpkg-deb", "-f", deb, "Depends"});
    for (const char* needed :
         {"libqt6widgets6", "libqt6gui6", "libzip4", "libpugixml1v5", "adduser", "libcap2-bin", "qt6-qpa-plugins"}) {
        EXPECT_NE(depends.out.find(needed), std::string::npos) << needed << " in " << depends.out;
    }
    // Qt's own texts in Chinese, as the dialog's are; the dialog runs without.
    const ProcessResult recommends = runProcess({"dpkg-deb", "-f", deb, "Recommends"});
    EXPECT_NE(recommends.out.find("qt6-translations-l10n"), std::string::npos) << recommends.out;
    ASSERT_NO_FATAL_FAILURE(expectLintianFindsNothing(deb));
    // Only the package itself may be new to the machine: anything apt would
    // fetch beside it would stay after the purge.
    const ProcessResult plan = runProcess({"apt-get", "install", "--simulate", "--no-install-recommends", deb});
    for (const std::string& line : splitLines(plan.out)) {
        if (line.rfind("Inst ", 0) == 0 && line.rfind("Inst velmora ", 0) != 0) {
            GTEST_SKIP() << "installing would also bring: " << line;
        }
    }

    const std::string packagesBefore = runProcess({"dpkg-query", "-W"}).out;
    const bool userBefore = runProcess({"getent", "passwd", "velmora"}).exitCode == 0;
    const ProcessResult install = runProcess({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-o", kWaitForDpkg,
                                              "install", "-y", "-q", "--no-install-recommends", deb});
    // The purge keeps the service's user, as Debian keeps system users; one
    // this test brought is taken away again, so the machine ends as it began.
    struct Purge {
        bool removeUser;
        ~Purge()
        {
            runProcess({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-o", kWaitForDpkg, "purge", "-y", "-q",
                        "velmora"});
            if (removeUser) {
                runProcess({"deluser", "--system", "--quiet", "velmora"});
            }
        }
    } purgeWhateverHappens{!userBefore};
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    std::vector<std::string> files = {"/usr/bin/velmora",
                                      "/usr/bin/velmora-sweep",
                                      "/usr/share/applications/velmora.desktop",
                                      "/usr/share/icons/hicolor/64x64/apps/velmora.png",
                                      "/usr/share/icons/hicolor/256x256/apps/velmora.png",
                                      "/usr/share/man/man1/velmora-sweep.1.gz",
                                      "/usr/share/man/man1/velmora.1.gz",
                                      "/usr/share/bash-completion/completions/velmora-sweep",
                                      "/usr/lib/sysusers.d/velmora.conf",
                                      VELMORA_USR_UNIT_DIR "/velmora-sweep@.service",
                                      VELMORA_USR_UNIT_DIR "/velmora-sweep@.timer"};
    for (const char* file : kDocumentation) {
        files.push_back(std::string("/usr/") + file);
    }
    for (const std::string& file : files) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    // The daily sweep's user: a system account without a login or a home.
    const std::vector<std::string> user = splitLines(runProcess({"getent", "passwd", "velmora"}).out);
    ASSERT_EQ(user.size(), 1u) << "no user velmora";
    EXPECT_NE(user[0].find(":/nonexistent:/usr/sbin/nologin"), std::string::npos) << user[0];
    EXPECT_LT(std::stoul(runProcess({"id", "-u", "velmora"}).out), 1000u) << "a system user's id";
    ASSERT_NO_FATAL_FAILURE(verifyDailySweepUnits());
    checkDailySweepSandbox(VELMORA_USR_UNIT_DIR "/velmora-sweep@.service");
    const std::vector<std::string> timer = linesOf(VELMORA_USR_UNIT_DIR "/velmora-sweep@.timer");
    for (const char* line :
         {"OnCalendar=*-*-* 06:00:00", "Persistent=true", "RandomizedDelaySec=10min", "WantedBy=timers.target"}) {
        EXPECT_NE(std::find(timer.begin(), timer.end(), line), timer.end()) << line;
    }
    for (const char* program : {"/usr/bin/velmora", "/usr/bin/velmora-sweep"}) {
        SCOPED_TRACE(program);
        EXPECT_NE(runProcess({"getcap", program}).out.find("cap_net_raw=ep"), std::string::npos);
        const std::string kind = runProcess({"file", "-b", program}).out;
        EXPECT_NE(kind.find(", stripped"), std::string::npos) << kind;
    }
    EXPECT_EQ(runProcess({"man", "-w", "velmora-sweep"}).out, "/usr/share/man/man1/velmora-sweep.1.gz\n");
    checkDocumentation();

    // nobody, without a ping group: only the granted capability lets it ping.
    ProcessResult sweep;
    CellMap cells;
    ASSERT_NO_FATAL_FAILURE(sweepAsNobody("velmora-sweep", {"--quiet"}, &sweep, &cells, true));
    EXPECT_EQ(sweep.exitCode, 3) << sweep.out << sweep.err;
    EXPECT_EQ(sweep.out, "");
    EXPECT_EQ(cells[std::make_pair("Hosts", "A1")].fill, "white");
    EXPECT_EQ(cells[std::make_pair("Hosts", "B1")].fill, "white");
    EXPECT_EQ(cells[std::make_pair("Hosts", "C1")].fill, "red");

    const ProcessResult purge = runProcess(
        {"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-o", kWaitForDpkg, "purge", "-y", "-q", "velmora"});
    EXPECT_EQ(purge.exitCode, 0) << purge.out << purge.err;
    for (const std::string& file : files) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_EQ(runProcess({"getent", "passwd", "velmora"}).exitCode, 0) << "the purge keeps the system user";
    EXPECT_EQ(runProcess({"dpkg-query", "-W"}).out, packagesBefore) << "the machine's packages as they were";
}

}  // namespace
