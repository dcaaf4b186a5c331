/*
 * Parses the command line into CliOptions. parseArguments walks the arguments: anything after the
 * first "--", a lone "-" or any word not starting with '-' is taken as the workbook, and the rest
 * go to parseOption, which tries the exact-match flag table first and then the value-option table.
 * Each value option's parser shares takeValue and its two given-once wrappers for the "--name
 * VALUE" and "--name=VALUE" forms. The first bad option stops the walk with error set; otherwise
 * checkCombination rejects conflicting options unless --help or --version was asked for.
 * jsonReport is then settled from --format or the report file's ending, and reportBesidePath
 * builds the report's name from the dated copy's.
 */
#include "cli/CliOptions.h"

#include "probe/EchoSettings.h"
#include "probe/TcpCheck.h"
#include "sweep/CellHistory.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace {

// On the separate form the next argument is taken whatever it looks like, and *i is advanced so
// the caller's loop skips it: "--report --quiet" makes "--quiet" the report's file name. The
// inline form may give an empty value, as "--format=" does.
bool takeValue(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value,
               std::string* error)
{
    const std::string& arg = args[*i];
    const std::string inlinePrefix = name + "=";
    // compare on a prefix length is a starts-with test; it simply fails when arg is shorter than
    // the prefix.
    if (arg.compare(0, inlinePrefix.size(), inlinePrefix) == 0) {
        *value = arg.substr(inlinePrefix.size());
        return true;
    }
    if (*i + 1 >= args.size()) {
        *error = "option " + name + " needs a value";
        return false;
    }
    *value = args[++*i];
    return true;
}

// For an option that may be given once; value is empty until it is.
bool takeSingleValue(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value,
                     std::string* error)
{
    // An empty value counts as not yet given, but every caller rejects an empty value straight
    // after, so an empty one never stays to be repeated.
    if (!value->empty()) {
        *error = "option " + name + " given twice";
        return false;
    }
    return takeValue(args, i, name, value, error);
}

// For an option that may be given once, even with an empty value: given
// tells whether it was.
bool takeValueOnce(const std::vector<std::string>& args, size_t* i, const std::string& name, bool* given,
                   std::string* value, std::string* error)
{
    // given is set before the value is taken, so the second appearance is refused even when the
    // first one's value was empty.
    if (*given) {
        *error = "option " + name + " given twice";
        return false;
    }
    *given = true;
    return takeValue(args, i, name, value, error);
}

// Either the bare name or the name followed by '='; "--rates" therefore does not match "--rate",
// and it ends as an unknown option.
bool matches(const std::string& arg, const std::string& name)
{
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

bool parseRate(const std::string& value, double* rate)
{
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    // The empty test is needed because strtod on "" leaves end at the start, which equals c_str()
    // + size() for an empty string. The end test rejects trailing text such as "5x"; strtod itself
    // still accepts leading blanks and forms like "1e2", which reads as 100.
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(parsed) || parsed < 1 ||
        parsed > kMaxEchoRate) {
        return false;
    }
    *rate = parsed;
    return true;
}

bool parseTcpCheck(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    std::string value;
    if (!takeValueOnce(args, i, "--tcp-check", &options->tcpCheckGiven, &value, &options->error)) {
        return false;
    }
    TcpPorts parsed = parseTcpPorts(value);
    // A non-empty error from parseTcpPorts marks failure, and its text is appended to the option's
    // own message.
    if (!parsed.error.empty()) {
        options->error = "option --tcp-check needs ports from 1 to 65535 separated by commas: " + parsed.error;
        return false;
    }
    options->tcpPorts = std::move(parsed.ports);
    return true;
}

// A whole number from 0 to most, in decimal digits only.
bool parseCount(const std::string& value, int32_t most, int32_t* count)
{
    // Digits only rules out a sign, blanks and a decimal point; nine digits at most keeps the
    // number below 1e9, so std::stol cannot overflow even where long is 32 bits. Leading zeros
    // pass: "007" gives 7.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long parsed = std::stol(value);
    if (parsed > most) {
        return false;
    }
    *count = static_cast<int32_t>(parsed);
    return true;
}

// A hundred years of daily copies: anything longer is a typing mistake.
constexpr int32_t kMostKeepDays = 36500;

bool parseKeep(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    std::string value;
    if (!takeValueOnce(args, i, "--keep", &options->keepGiven, &value, &options->error)) {
        return false;
    }
    // On failure the message quotes the value exactly as typed, for example "--keep 40000" names
    // '40000'.
    if (!parseCount(value, kMostKeepDays, &options->keepDays)) {
        options->error = "option --keep needs a number of days from 0 to " + std::to_string(kMostKeepDays) + ", not '" +
                         value + "'";
        return false;
    }
    return true;
}

bool parseFormat(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    if (!takeSingleValue(args, i, "--format", &options->format, &options->error)) {
        return false;
    }
    // The value is stored before it is checked, so a bad one like "CSV" (the match is
    // case-sensitive) is quoted from options->format.
    if (options->format != "csv" && options->format != "json") {
        options->error = "option --format needs csv or json, not '" + options->format + "'";
        return false;
    }
    return true;
}

bool parseRateOption(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    std::string value;
    if (!takeValueOnce(args, i, "--rate", &options->rateGiven, &value, &options->error)) {
        return false;
    }
    if (!parseRate(value, &options->rate)) {
        // The bound is printed as an int, so a fractional kMaxEchoRate would show truncated in the
        // message.
        options->error = "option --rate needs a number of requests per second from 1 to " +
                         std::to_string(static_cast<int>(kMaxEchoRate)) + ", not '" + value + "'";
        return false;
    }
    return true;
}

bool parseHistory(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    std::string value;
    if (!takeValueOnce(args, i, "--history", &options->historyGiven, &value, &options->error)) {
        return false;
    }
    if (!parseCount(value, kMaxHistoryDepth, &options->historyDepth)) {
        options->error = "option --history needs a number of earlier dated copies from 0 to " +
                         std::to_string(kMaxHistoryDepth) + ", not '" + value + "'";
        return false;
    }
    return true;
}

bool parseOnChange(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    if (!takeValueOnce(args, i, "--on-change", &options->onChangeGiven, &options->onChange, &options->error)) {
        return false;
    }
    // A command of only spaces, tabs and newlines is refused; any other character, a carriage
    // return included, lets it through.
    if (options->onChange.find_first_not_of(" \t\n") == std::string::npos) {
        options->error = "option --on-change needs a command";
        return false;
    }
    return true;
}

bool parseSheets(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    if (!takeValueOnce(args, i, "--sheets", &options->sheetsGiven, &options->sheets, &options->error)) {
        return false;
    }
    // Only emptiness is checked here; "--sheets=" is refused, and the value's form is not examined
    // in this file.
    if (options->sheets.empty()) {
        options->error = "option --sheets needs a value";
        return false;
    }
    return true;
}

// A file name option's value, given once and not empty.
bool takeFileName(const std::vector<std::string>& args, size_t* i, const char* name, std::string* value,
                  CliOptions* options)
{
    // The file name is not examined beyond being non-empty.
    if (!takeSingleValue(args, i, name, value, &options->error)) {
        return false;
    }
    if (value->empty()) {
        options->error = std::string("option ") + name + " needs a file name";
        return false;
    }
    return true;
}

bool parseReport(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    return takeFileName(args, i, "--report", &options->reportPath, options);
}

bool parseMetrics(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    return takeFileName(args, i, "--metrics", &options->metricsPath, options);
}

// An option without a value: it sets one field, and giving it twice is
// harmless.
struct Flag {
    const char* name;
    const char* shortName;  // nullptr when it has none
    void (*set)(CliOptions* options);
};

// Long and short names are compared exactly, so short flags cannot be bundled ("-qv" is an unknown
// option) and "--help=yes" is unknown too.
const Flag kFlags[] = {
    {"--help", "-h", [](CliOptions* o) { o->help = true; }},
    {"--version", "-V", [](CliOptions* o) { o->version = true; }},
    {"--list-sheets", nullptr, [](CliOptions* o) { o->listSheets = true; }},
    {"--one-at-a-time", nullptr, [](CliOptions* o) { o->oneAtATime = true; }},
    {"--ping-lines", nullptr, [](CliOptions* o) { o->pingLines = true; }},
    {"--report-beside", nullptr, [](CliOptions* o) { o->reportBeside = true; }},
    {"--no-warm-up", nullptr, [](CliOptions* o) { o->warmUp = false; }},
    {"--quiet", "-q", [](CliOptions* o) { o->quiet = true; }},
    {"--verbose", "-v", [](CliOptions* o) { o->verbose = true; }},
    {"--brief", nullptr, [](CliOptions* o) { o->brief = true; }},
    {"--progress", nullptr, [](CliOptions* o) { o->progress = true; }},
};

// An option with a value, as "--name VALUE" or "--name=VALUE": its parser
// takes the value and checks it.
struct ValueOption {
    const char* name;
    bool (*parse)(const std::vector<std::string>& args, size_t* i, CliOptions* options);
};

// Each entry names the option once; matches accepts both its spaced and its '=' form.
const ValueOption kValueOptions[] = {
    {"--format", parseFormat},   {"--rate", parseRateOption},    {"--tcp-check", parseTcpCheck},
    {"--history", parseHistory}, {"--on-change", parseOnChange}, {"--sheets", parseSheets},
    {"--report", parseReport},   {"--metrics", parseMetrics},    {"--keep", parseKeep},
};

// Returns false with error set for a malformed or repeated option.
bool parseOption(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    const std::string& arg = args[*i];
    for (const Flag& flag : kFlags) {
        // Flags are tried before value options; as no name appears in both tables the order
        // changes no result.
        if (arg == flag.name || (flag.shortName && arg == flag.shortName)) {
            flag.set(options);
            return true;
        }
    }
    for (const ValueOption& option : kValueOptions) {
        if (matches(arg, option.name)) {
            return option.parse(args, i, options);
        }
    }
    // Reached by any argument starting with '-' that no table entry claims, including a misspelled
    // or bundled one.
    options->error = "unknown option '" + arg + "'";
    return false;
}

// Tests run in a fixed order and the first conflict found is the only one reported; an empty
// string means the combination is accepted. The workbook count comes first, so even --list-sheets
// without a workbook reports "no workbook given".
std::string checkCombination(const CliOptions& options, size_t workbookCount)
{
    if (workbookCount == 0) {
        return "no workbook given";
    }
    if (workbookCount > 1) {
        return "only one workbook can be swept at a time";
    }
    if (options.listSheets && (options.sheetsGiven || !options.reportPath.empty() || options.reportBeside)) {
        return "--list-sheets takes no --sheets, --report or --report-beside";
    }
    if (options.reportBeside && !options.reportPath.empty()) {
        return "--report FILE and --report-beside both name the report; give one";
    }
    if (options.listSheets && (options.historyGiven || options.onChangeGiven)) {
        return "--list-sheets sweeps nothing; it takes no --history or --on-change";
    }
    if (options.oneAtATime && options.rateGiven) {
        return "--one-at-a-time sends one request at a time; it takes no --rate";
    }
    if (options.listSheets &&
        (options.oneAtATime || options.rateGiven || !options.warmUp || options.pingLines || options.tcpCheckGiven)) {
        return "--list-sheets probes nothing; it takes no --rate, --one-at-a-time, --no-warm-up, --ping-lines or "
               "--tcp-check";
    }
    // A sweep must name its worksheets; only --list-sheets may leave --sheets out.
    if (!options.listSheets && !options.sheetsGiven) {
        return "choose the worksheets with --sheets all|N,M|NAME,...";
    }
    if (!options.format.empty() && options.reportPath.empty() && !options.reportBeside) {
        return "--format chooses the report's format; it needs --report FILE or --report-beside";
    }
    if (options.quiet && (options.verbose || options.pingLines)) {
        return std::string("--quiet and ") + (options.verbose ? "--verbose" : "--ping-lines") +
               " ask for opposite things; give one";
    }
    // The nested conditional names the first clash in the order quiet, verbose, ping-lines:
    // "--brief --verbose --ping-lines" reports "--brief and --verbose".
    if (options.brief && (options.quiet || options.verbose || options.pingLines)) {
        return std::string("--brief and ") +
               (options.quiet     ? "--quiet"
                : options.verbose ? "--verbose"
                                  : "--ping-lines") +
               " ask for opposite things; give one";
    }
    if (options.listSheets &&
        (options.brief || options.progress || !options.metricsPath.empty() || options.keepDays >= 0)) {
        return "--list-sheets sweeps nothing; it takes no --brief, --progress, --metrics or --keep";
    }
    return {};
}

// Compares the last five characters after lowering ASCII capitals, so "OUT.JSON" counts as JSON;
// an empty or shorter path returns false.
bool endsWithJson(const std::string& path)
{
    const std::string ending = ".json";
    if (path.size() < ending.size()) {
        return false;
    }
    std::string tail = path.substr(path.size() - ending.size());
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return tail == ending;
}

}  // namespace

// rate and historyDepth are set to their defaults before the walk, so leaving those options out
// keeps them. With several workbook words the last one is stored, but the count makes
// checkCombination refuse the line.
CliOptions parseArguments(const std::vector<std::string>& args)
{
    CliOptions options;
    options.rate = kDefaultEchoRate;
    options.historyDepth = kDefaultHistoryDepth;
    size_t workbookCount = 0;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" ends the options; a later "--" is counted as a workbook.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (!parseOption(args, &i, &options)) {
                // Returning here skips checkCombination and leaves jsonReport unset, so callers
                // rely on error alone.
                return options;
            }
        } else {
            ++workbookCount;
            options.workbook = arg;
        }
    }
    // --help and --version answer whatever else the line holds.
    if (!options.help && !options.version) {
        options.error = checkCombination(options, workbookCount);
    }
    // An explicit --format wins; otherwise the ending of reportPath decides. With --report-beside
    // and no --format, reportPath is empty and the report is CSV.
    options.jsonReport = options.format.empty() ? endsWithJson(options.reportPath) : options.format == "json";
    return options;
}

std::string reportBesidePath(const std::string& datedCopy, bool json)
{
    // The same rule as the dated name's: only a dot inside the file name,
    // not its first character, starts an extension.
    const size_t slash = datedCopy.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = datedCopy.rfind('.');
    // Example: "/data/hosts-copy.xlsx" gives "/data/hosts-copy"; "/data/.hidden" keeps the whole
    // name because its dot is the first character; "dir.v2/file" keeps all of it because the last
    // dot is before the slash.
    const std::string stem = dot == std::string::npos || dot <= nameStart ? datedCopy : datedCopy.substr(0, dot);
    return stem + (json ? ".json" : ".csv");
}
