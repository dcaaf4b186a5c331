#include "cli/JournalLines.h"
#include "cli/SweepCommand.h"
#include "platform/Processes.h"
#include "platform/StopRequests.h"
#include "platform/Terminal.h"
#include "probe/Privilege.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // First of all: a stop that came while the workbook was still being read
    // would otherwise end the program without a word about what it left.
    platform::catchStopRequests();
    platform::prepareConsole();
    const std::vector<std::string> arguments = platform::programArguments(argc, argv);
    // Before the first line, which may already be an error for the journal.
    setJournalPrefixes(writesToJournal());
    std::string why;
    if (!startProberAndDropPrivilege(&why)) {
        std::fprintf(stderr, "%s: %s\n", errorLead().c_str(), why.c_str());
        return kExitFailed;
    }
    bool saved = false;
    const int status = runSweepCommand(std::vector<std::string>(arguments.begin() + 1, arguments.end()), &saved);
    // A script reads the summary and the probe's lines from standard output:
    // when they could not all be written, success would be a lie.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::fprintf(stderr, "%s: %scannot write standard output: %s\n", errorLead().c_str(),
                     saved ? "the dated copy was saved, but " : "", error != 0 ? std::strerror(error) : "write error");
        if (saved) {
            return kExitSavedWithProblem;
        }
        return status == kExitCompleted ? kExitFailed : status;
    }
    return status;
}
