/*
 * Locates the workbook fixtures that the sheet tests open, and wraps the external fixtures tool
 * that reads and checks them. The list functions pair a label with a path under output folders
 * given by preprocessor macros. absenceOf turns a missing fixture into a skip or a failure, using
 * the note its writer left beside it. readExpected runs the tool's cells command and parses its
 * tab-separated lines into sheets and their cells. paintArguments turns painted cells into
 * command-line arguments, and libreOfficeMismatch passes them to the tool's rendered check.
 */
#include "tests/sheet/FixtureSupport.h"

#include "tests/support/Python.h"
#include "xlsx/Types.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace fixtures {

fs::path generatedDir()
{
    return VELMORA_FIXTURE_OUT;
}
fs::path libreOfficeDir()
{
    return fs::path(VELMORA_FIXTURE_SCRIPTS) / "libreoffice";
}

std::vector<NamedFixture> readableFixtures()
{
    const fs::path readable = generatedDir() / "readable";
    const char* const generated[] = {"celltext.xlsx",       "extras.xlsx",    "formatted.xlsx",  "macro.xlsm",
                                     "raw_used_range.xlsx", "relocated.xlsx", "sheets_cjk.xlsx", "template.xltx",
                                     "types.xlsx",          "used_range.xlsx"};
    const char* const writtenByLibreOffice[] = {"lo_types.xlsx", "lo_formatted.xlsx", "lo_sheets_cjk.xlsx"};
    std::vector<NamedFixture> all;
    for (const char* name : generated) {
        // The label is the file name without its extension, so macro.xlsm is labelled macro.
        all.push_back({fs::path(name).stem().string(), readable / name});
    }
    for (const char* name : writtenByLibreOffice) {
        all.push_back({fs::path(name).stem().string(), libreOfficeDir() / name});
    }
    return all;
}

std::vector<NamedFixture> producerFixtures()
{
    const char* const writers[] = {"openpyxl", "xlsxwriter", "libreoffice",   "gnumeric",
                                   "sheetjs",  "exceljs",    "exceljs_stream"};
    std::vector<NamedFixture> all;
    for (const char* writer : writers) {
        all.push_back({writer, fs::path(VELMORA_PRODUCER_OUT) / (std::string(writer) + ".xlsx")});
    }
    return all;
}

Absence absenceOf(const NamedFixture& fixture)
{
    if (fs::exists(fixture.path)) {
        return {};
    }
    // note starts as the fixture path, and each replace_extension rewrites it in place, so the
    // second check looks for the .failed file beside the fixture.
    fs::path note = fixture.path;
    if (fs::exists(note.replace_extension(".skipped"))) {
        // A .skipped note means the writer is not installed: absent but not failed, so the test is
        // skipped with the note's text as the reason.
        return {true, false, readFile(note)};
    }
    if (fs::exists(note.replace_extension(".failed"))) {
        return {true, true, readFile(note)};
    }
    // Finding no note at all also counts as a failure.
    return {true, true, fixture.path.string() + " was not written"};
}

fs::path datedCopy(const fs::path& fixture, const fs::path& folder)
{
    const fs::path copy = folder / (fixture.stem().string() + "-20240102" + fixture.extension().string());
    // copy_file throws if the copy already exists, so a folder can hold only one dated copy of
    // each fixture.
    fs::copy_file(fixture, copy);
    return copy;
}

namespace {

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    // getline yields no field after a final tab, so one is added here: "a\t" gives the fields "a"
    // and "".
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    return fields;
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Only t, n and r become control characters; any other escaped character, a backslash
        // included, stands for itself.
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

int32_t toInt(const std::string& field)
{
    return static_cast<int32_t>(std::stol(field));
}

const char* paintName(Paint paint)
{
    return paint == Paint::White ? "white" : "red";
}

}  // namespace

bool readExpected(const fs::path& workbook, std::vector<ExpectedSheet>* sheets, std::string* failure)
{
    const ProcessResult result = runFixturesTool({"cells", workbook.string()});
    if (!result.succeeded()) {
        *failure = result.describe();
        return false;
    }
    // Cleared only once the tool has succeeded; a parse failure below leaves in place the sheets
    // read so far.
    sheets->clear();
    std::istringstream in(result.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = splitTabs(line);
        // Field 1 of a sheet line is not read; fields 2 to 6 are the name, first row, first
        // column, row count and column count. An empty line, a wrong field count or a cell line
        // before any sheet line ends in failure.
        if (fields.size() == 7 && fields[0] == "sheet") {
            sheets->push_back(
                {unescape(fields[2]), toInt(fields[3]), toInt(fields[4]), toInt(fields[5]), toInt(fields[6]), {}});
        } else if (fields.size() == 5 && fields[0] == "cell" && !sheets->empty()) {
            sheets->back().cells.push_back({toInt(fields[1]), toInt(fields[2]), fields[3] == "1", unescape(fields[4])});
        } else {
            *failure = "unexpected checker line: " + line;
            return false;
        }
    }
    return true;
}

std::vector<std::string> paintArguments(const std::vector<PaintedCell>& painted)
{
    std::vector<std::string> arguments;
    for (const auto& cell : painted) {
        // For sheet 1, row 3, column 2 painted white, this gives "1:B3:white".
        arguments.push_back(std::to_string(cell.sheet) + ":" + xlsx::cellReference(cell.row, cell.column) + ":" +
                            paintName(cell.paint));
    }
    return arguments;
}

const char kLibreOfficeMissing[] = "LibreOffice is not installed (scripts/install-deps.sh --test installs it as root)";

std::string libreOfficeMismatch(const fs::path& copy, const std::vector<PaintedCell>& painted,
                                const fs::path& original)
{
    std::vector<std::string> args = {"rendered", copy.string()};
    if (!original.empty()) {
        args.push_back("--against");
        args.push_back(original.string());
    }
    for (const std::string& paint : paintArguments(painted)) {
        args.push_back("--paint");
        args.push_back(paint);
    }
    const ProcessResult result = runFixturesTool(args);
    // Exit code 77 is read as LibreOffice being absent, so callers can accept kLibreOfficeMissing
    // instead of failing.
    if (result.exitCode == 77) {
        return kLibreOfficeMissing;
    }
    return result.exitCode == 0 ? std::string() : result.describe();
}

}  // namespace fixtures
