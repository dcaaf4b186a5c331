#include "AtomicFile.h"
#include "Process.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(AtomicFile, OnlyOurOwnLeftoversOfGoneWritersAreRemoved)
{
    const std::string dead = std::to_string(deadProcessId());
    const std::string alive = std::to_string(getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case kCases[] = {
        {".velmora-" + dead + ".a1B2c3", true},         // ours, its writer gone
        {".velmora-" + dead + ".a1B2c3.Z9y8X7", true},  // and libzip's file inside ours
        {".velmora-" + alive + ".a1B2c3", false},       // a writer still at work
        {".velmora-" + dead + ".a1B2", false},          // not a name we make
        {".velmora-" + dead + ".a1B2c3.notes", false}, {".velmora-.a1B2c3", false},
        {"velmora-" + dead + ".a1B2c3", false},        {"hosts.xlsx", false},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        std::ofstream(dir / c.name) << "x";
    }
    // Somebody else's file of the same shape is never touched.
    const std::string foreign = ".velmora-" + dead + ".f0f0f0";
    std::ofstream(dir / foreign) << "x";
    const bool canChown = geteuid() == 0 && chown((dir / foreign).c_str(), 65534, 65534) == 0;

    xlsx::removeLeftoverTemporaries(dir.path().string());

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(access((dir / c.name).c_str(), F_OK) != 0, c.removed);
    }
    if (canChown) {
        EXPECT_EQ(access((dir / foreign).c_str(), F_OK), 0);
    }
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir / "hosts-20261215.xlsx";
    std::ofstream(path) << "an earlier result";
    const xlsx::Error error = xlsx::writeAtomically(path, [](const std::string& temp, xlsx::Error& e) {
        std::ofstream(temp) << "half";
        e = {xlsx::ErrorCode::Io, "the disk is full", temp, -1};
        return false;
    });
    EXPECT_EQ(error.code, xlsx::ErrorCode::Io);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"hosts-20261215.xlsx"});
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier result");
}

}  // namespace
