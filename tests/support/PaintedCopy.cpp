/*
 * Builds the fixtures tool's compare command from the chosen workbook and the saved copy. It adds
 * flags for what is compared and one --paint pair per painted cell. The tool's exit status becomes
 * a googletest assertion result, which carries the tool's description on failure.
 */
#include "tests/support/PaintedCopy.h"

#include "tests/support/Python.h"

namespace {

std::vector<std::string> comparedFlags(Compared compared)
{
    switch (compared) {
    case Compared::Everything:
        return {};
    case Compared::PartsOnly:
        return {"--parts-only"};
    case Compared::CellsOnly:
        return {"--cells-only"};
    case Compared::CellsOnlyWithNewCells:
        return {"--cells-only", "--new-cells"};
    }
    // Reached only for a value that matches no enumerator; such a value compares like Everything.
    return {};
}

}  // namespace

::testing::AssertionResult paintedCopy(const std::string& chosen, const std::string& saved,
                                       const std::vector<std::string>& paints, Compared compared)
{
    std::vector<std::string> arguments = {"compare", chosen, saved};
    const std::vector<std::string> flags = comparedFlags(compared);
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    for (const std::string& paint : paints) {
        arguments.push_back("--paint");
        arguments.push_back(paint);
    }
    const ProcessResult compare = runFixturesTool(arguments);
    if (!compare.succeeded()) {
        return ::testing::AssertionFailure() << compare.describe();
    }
    return ::testing::AssertionSuccess();
}
