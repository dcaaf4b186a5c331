/*
 * Builds command lines for the system Python interpreter and the fixtures tool and runs them
 * through runProcess; makeWorkbook wraps the tool's make command in a gtest assertion whose
 * failure carries the tool's full output.
 */
#include "tests/support/Python.h"

ProcessResult runPython(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    std::vector<std::string> argv = {kPython};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, options);
}

ProcessResult runFixturesTool(const std::vector<std::string>& arguments)
{
    // The tool's script path comes first, so the interpreter runs it with the remaining arguments.
    std::vector<std::string> withTool = {VELMORA_FIXTURES_TOOL};
    withTool.insert(withTool.end(), arguments.begin(), arguments.end());
    // Default options: no input and the default time limit.
    return runPython(withTool);
}

::testing::AssertionResult makeWorkbook(const std::string& kind, const std::string& path,
                                        const std::vector<std::string>& arguments)
{
    std::vector<std::string> make = {"make", kind, path};
    make.insert(make.end(), arguments.begin(), arguments.end());
    const ProcessResult made = runFixturesTool(make);
    if (!made.succeeded()) {
        return ::testing::AssertionFailure()
               << "could not write the " << kind << " workbook (is python3-openpyxl installed?): " << made.describe();
    }
    return ::testing::AssertionSuccess();
}
