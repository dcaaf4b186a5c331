// What a sweep refused at its lock says: the lock file and what stands
// there. Run as nobody in a fork, so that a file it may not open is one.
#include "sweep/WorkbookLock.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user and group the forked child drops to, and the owner given to files and links that should
// belong to that user.
constexpr uid_t kNobody = 65534;

TEST(WorkbookLock, ARefusalNamesTheLockFileAndWhatStandsThere)
{
    // chown, lchown, setgid and setuid to another user all need root, so the test is skipped
    // otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant files of another user's and to lock as nobody";
    }
    // What is put at the lock file's path before the child tries to lock.
    enum class Plant { Nothing, FileOfRoots0600, FileOfRoots0644, LinkOfRoots, LinkOfNobodys, Directory };
    struct Case {
        const char* what;
        Plant plant;
        const char* says;  // empty: locked
        // The errno value the refusal is expected to carry; 0 where the lock is expected to
        // succeed.
        int systemError;
    };
    // Only three plants are refused: a file the user cannot open, a link owned by root, and a
    // directory. A readable file, an empty path and the user's own link all lock.
    const Case kCases[] = {
        {"nothing", Plant::Nothing, "", 0},
        {"a file it may read", Plant::FileOfRoots0644, "", 0},
        {"a file it cannot open", Plant::FileOfRoots0600,
         "is a file mode 0600 owned by root that this user cannot open: Permission denied", EACCES},
        {"another user's link to its file", Plant::LinkOfRoots,
         "is in the way: refused to follow the link ./.velmora-lock-", EACCES},
        {"its own link", Plant::LinkOfNobodys, "", 0},
        {"a directory", Plant::Directory, "is a directory owned by root", EISDIR},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The directory must be writable by nobody so that the child can create the lock file
        // there.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        const std::string dated = "hosts-20261215.xlsx";
        // The lock's name comes from the same dated name the child passes to acquire, so the
        // planted path is the one acquire looks at.
        const std::string lock = dir / WorkbookLock::fileNameFor(dated);
        const std::string own = dir / "own";  // a file of nobody's that links lead to
        writeFile(own, "");
        // Links planted in either case lead to this file, so only the link's own owner differs
        // between the two link cases.
        ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
        switch (c.plant) {
        case Plant::Nothing:
            break;
        case Plant::FileOfRoots0600:
        case Plant::FileOfRoots0644:
            writeFile(lock, "");
            ASSERT_EQ(::chmod(lock.c_str(), c.plant == Plant::FileOfRoots0600 ? 0600 : 0644), 0);
            break;
        case Plant::LinkOfRoots:
        case Plant::LinkOfNobodys:
            // A relative target, resolved against the link's directory, so the link leads to "own"
            // in the same directory.
            ASSERT_EQ(::symlink("own", lock.c_str()), 0);
            if (c.plant == Plant::LinkOfNobodys) {
                // lchown changes the owner of the link itself, not of the file it leads to.
                ASSERT_EQ(::lchown(lock.c_str(), kNobody, kNobody), 0);
            }
            break;
        case Plant::Directory:
            ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);
            break;
        }
        // The child writes what it was told into a file of the test's.
        const std::string told = dir / "told";
        // Created by the test and handed to nobody so the child can write it after dropping root,
        // and the parent can read it afterwards.
        writeFile(told, "");
        ASSERT_EQ(::chown(told.c_str(), kNobody, kNobody), 0);
        // Runs in a separate process, so the uid change and chdir do not touch the test process.
        const ProcessResult r = runFunction([&]() -> int {
            // setgid must come before setuid: once the uid is nobody, the process could no longer
            // change its group. Exit code 90 keeps a setup failure apart from a refusal (1) or a
            // lock (0).
            if (::chdir(dir.path().c_str()) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                return 90;
            }
            WorkbookLock held;
            // The workbook is named hosts.xlsx, which is the name the refusal message must start
            // with.
            const ExcelResult locked = held.acquire("hosts.xlsx", dated);
            // The message goes on the first line and the errno on the second, which the checks
            // below look for.
            writeFile("told", locked.message + "\n" + std::to_string(locked.systemError));
            return locked ? 0 : 1;
        });
        // The child's working directory is the temporary directory, so the message names the lock
        // relative to it.
        const std::string expectedLock = "./" + WorkbookLock::fileNameFor(dated);
        // An empty expected text marks a case that must lock.
        if (*c.says == '\0') {
            EXPECT_EQ(r.exitCode, 0) << r.describe() << readFile(told);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        // rfind from position 0 returning 0 means the message starts with this prefix.
        EXPECT_EQ(readFile(told).rfind("cannot lock hosts.xlsx: its lock file " + expectedLock + " ", 0), 0u)
            << readFile(told);
        EXPECT_NE(readFile(told).find(c.says), std::string::npos) << readFile(told);
        // The leading newline ties the errno to the start of the second line, so the number cannot
        // match somewhere in the message.
        EXPECT_NE(readFile(told).find("\n" + std::to_string(c.systemError)), std::string::npos) << readFile(told);
    }
}

}  // namespace
