#include "cli/CliOptions.h"

#include "probe/EchoSettings.h"
#include "probe/TcpCheck.h"
#include "sweep/History.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace {

bool takeValue(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value,
               std::string* error)
{
    const std::string& arg = args[*i];
    const std::string inlinePrefix = name + "=";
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
    if (*given) {
        *error = "option " + name + " given twice";
        return false;
    }
    *given = true;
    return takeValue(args, i, name, value, error);
}

bool matches(const std::string& arg, const std::string& name)
{
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

bool parseRate(const std::string& value, double* rate)
{
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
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
    if (!parsed.error.empty()) {
        options->error = "option --tcp-check needs ports from 1 to 65535 separated by commas: " + parsed.error;
        return false;
    }
    options->tcpPorts = std::move(parsed.ports);
    return true;
}

bool parseHistoryDepth(const std::string& value, int32_t* depth)
{
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long parsed = std::stol(value);
    if (parsed > kMaxHistoryDepth) {
        return false;
    }
    *depth = static_cast<int32_t>(parsed);
    return true;
}

bool parseFormat(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    if (!takeSingleValue(args, i, "--format", &options->format, &options->error)) {
        return false;
    }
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
    if (!parseHistoryDepth(value, &options->historyDepth)) {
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
    if (options->sheets.empty()) {
        options->error = "option --sheets needs a value";
        return false;
    }
    return true;
}

bool parseReport(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    if (!takeSingleValue(args, i, "--report", &options->reportPath, &options->error)) {
        return false;
    }
    if (options->reportPath.empty()) {
        options->error = "option --report needs a file name";
        return false;
    }
    return true;
}

// An option without a value: it sets one field, and giving it twice is
// harmless.
struct Flag {
    const char* name;
    const char* shortName;  // nullptr when it has none
    void (*set)(CliOptions* options);
};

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
};

// An option with a value, as "--name VALUE" or "--name=VALUE": its parser
// takes the value and checks it.
struct ValueOption {
    const char* name;
    bool (*parse)(const std::vector<std::string>& args, size_t* i, CliOptions* options);
};

const ValueOption kValueOptions[] = {
    {"--format", parseFormat},   {"--rate", parseRateOption},    {"--tcp-check", parseTcpCheck},
    {"--history", parseHistory}, {"--on-change", parseOnChange}, {"--sheets", parseSheets},
    {"--report", parseReport},
};

// Returns false with error set for a malformed or repeated option.
bool parseOption(const std::vector<std::string>& args, size_t* i, CliOptions* options)
{
    const std::string& arg = args[*i];
    for (const Flag& flag : kFlags) {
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
    options->error = "unknown option '" + arg + "'";
    return false;
}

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
    return {};
}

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

bool isDecimal(const std::string& text)
{
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Items of a list, split at each comma that is not escaped: \, is a comma
// within a name ("Hosts,Rack 1\,2" names the sheet "Rack 1,2"), \\ a backslash;
// any other backslash is itself, so names that hold one rarely need it.
std::vector<std::string> splitAtCommas(const std::string& value)
{
    std::vector<std::string> items(1);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const char next = i + 1 < value.size() ? value[i + 1] : '\0';
        if (c == '\\' && (next == ',' || next == '\\')) {
            items.back() += next;
            ++i;
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back() += c;
        }
    }
    return items;
}

int32_t findByName(const std::string& item, const std::vector<std::string>& names)
{
    const auto it = std::find(names.begin(), names.end(), item);
    return it == names.end() ? 0 : static_cast<int32_t>(it - names.begin()) + 1;
}

void addOnce(std::vector<int32_t>* sheets, int32_t sheet)
{
    if (std::find(sheets->begin(), sheets->end(), sheet) == sheets->end()) {
        sheets->push_back(sheet);
    }
}

// How the command is called, and what it does.
std::string synopsisText()
{
    return "Usage: velmora-sweep WORKBOOK --sheets all|N,M|NAME,...\n"
           "                    [--report FILE | --report-beside] [--format csv|json]\n"
           "                    [--rate N | --one-at-a-time]\n"
           "                    [--no-warm-up] [--ping-lines] [--tcp-check PORTS]\n"
           "                    [--history N] [--on-change COMMAND]\n"
           "                    [--quiet | --verbose]\n"
           "       velmora-sweep WORKBOOK --list-sheets\n"
           "       velmora-sweep --help | --version\n"
           "\n"
           "Pings every cell of the chosen worksheets whose text is a dotted-quad IPv4\n"
           "address (three echo requests, one failure makes it unreachable) and saves a\n"
           "copy named with today's date next to WORKBOOK (hosts.xlsx -> hosts-YYYYMMDD.xlsx)\n"
           "with reachable address cells filled white and unreachable ones red.\n"
           "WORKBOOK itself is never changed.\n"
           "\n";
}

// Which worksheets.
std::string sheetOptionsText()
{
    return "  --sheets all|N,M|NAME,...  worksheets to sweep, in this order: all of them,\n"
           "                             numbers as --list-sheets prints them, or names\n"
           "                             (\\, is a comma within a name in a list)\n"
           "  --list-sheets              print the worksheet numbers and names, then exit\n";
}

// The report of every probed cell.
std::string reportOptionsText()
{
    return "  --report FILE              also write one row per probed cell: sheet, cell,\n"
           "                             text, verdict, result code, replies, round-trip\n"
           "                             times, reason, verdict of the last dated copy,\n"
           "                             whether the warm-up request was answered,\n"
           "                             what --tcp-check found, and the cell's history\n"
           "                             (down since, sweeps in a row, last reachable);\n"
           "                             CSV, or JSON for FILE.json; - is standard\n"
           "                             output (the sweep's lines then go to standard\n"
           "                             error)\n"
           "  --report-beside            write that report beside the dated copy, named\n"
           "                             after it: hosts-YYYYMMDD.csv (.json with\n"
           "                             --format json)\n"
           "  --format csv|json          the report's format, whatever FILE's name\n";
}

// How the addresses are probed and shown.
std::string probeOptionsText()
{
    return "  --rate N                   send at most N echo requests per second, evenly\n"
           "                             spaced (default " +
           std::to_string(static_cast<int>(kDefaultEchoRate)) + ", at most " +
           std::to_string(static_cast<int>(kMaxEchoRate)) +
           ");\n"
           "                             addresses are probed at once, at most " +
           std::to_string(kDefaultEchoWindow) +
           " of\n"
           "                             them on this machine's own links\n"
           "  --one-at-a-time            probe one address after another, with never more\n"
           "                             than one request on the network (slow: each\n"
           "                             unreachable address takes 5 s)\n"
           "  --no-warm-up               send only the three counted requests; by default\n"
           "                             each address first gets one request that decides\n"
           "                             nothing, so a router that drops the first packet\n"
           "                             to a host it must look up cannot make it red\n"
           "  --ping-lines               print the probe's own lines for each address\n"
           "                             (\"Pinging A with 32 bytes of data:\", \"Reply from\n"
           "                             A: ...\", \"Request time out\") instead of one line\n"
           "                             per address\n";
}

// What follows the verdicts: the TCP hint, the history, the hook.
std::string afterSweepOptionsText()
{
    return "  --tcp-check PORTS          after the sweep, try a TCP connection to these\n"
           "                             ports (such as 22,80,443,3389; at most " +
           std::to_string(kMaxTcpCheckPorts) +
           ")\n"
           "                             at each unreachable address; an accepted or\n"
           "                             refused connection shows a host that ignores\n"
           "                             ping. The reason in the summary and report says\n"
           "                             so; the verdict and the colour stay as they are\n"
           "  --history N                read the newest N earlier dated copies for each\n"
           "                             cell's history: since when it is down, how many\n"
           "                             sweeps in a row it has been as it is, when it\n"
           "                             was last reachable (default " +
           std::to_string(kDefaultHistoryDepth) +
           "; 0 reads none)\n"
           "  --on-change COMMAND        once the copy is saved, when some verdict differs\n"
           "                             from the newest earlier dated copy's (newly\n"
           "                             unreachable, back again or new), run COMMAND with\n"
           "                             /bin/sh -c, the JSON report on its standard input\n"
           "                             and the counts in VELMORA_* variables; its output\n"
           "                             goes to standard error, and its failure is\n"
           "                             reported without changing the exit status\n";
}

// The options every command has.
std::string generalOptionsText()
{
    return "  -q, --quiet                print nothing but errors\n"
           "  -v, --verbose              name every unreachable address in the summary,\n"
           "                             even on a terminal\n"
           "  -h, --help                 show this text\n"
           "  -V, --version              show the version\n";
}

// What the command prints and what its exit status says.
std::string outputText()
{
    return "\n"
           "Standard output gets one line per address as it is decided, then the summary:\n"
           "  10.0.0.1 reachable (0.412 0.388 0.395 ms)    round-trip time of each reply\n"
           "  10.0.0.9 unreachable (no reply within 5 s)   why it counts as unreachable\n"
           "Progress and errors go to standard error.\n"
           "The summary names the unreachable addresses, what changed since the newest\n"
           "earlier dated copy (newly unreachable, back again, new in the workbook) and\n"
           "the addresses down for two sweeps or more, with the day they went down.\n"
           "Exit status: 0 the sweep completed, saved, and every address answered;\n"
           "3 it completed and was saved, but some addresses are unreachable;\n"
           "4 it was saved, but a step after that failed (the report, the flush to disk,\n"
           "standard output); 1 it failed; 2 usage error.\n"
           "Sending ICMP needs the raw-socket capability (installed as root, velmora-sweep\n"
           "has it) or a group within net.ipv4.ping_group_range.\n";
}

}  // namespace

CliOptions parseArguments(const std::vector<std::string>& args)
{
    CliOptions options;
    options.rate = kDefaultEchoRate;
    options.historyDepth = kDefaultHistoryDepth;
    size_t workbookCount = 0;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (!parseOption(args, &i, &options)) {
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
    options.jsonReport = options.format.empty() ? endsWithJson(options.reportPath) : options.format == "json";
    return options;
}

SheetChoice resolveSheets(const std::string& value, const std::vector<std::string>& names)
{
    SheetChoice choice;
    const auto count = static_cast<int32_t>(names.size());
    if (const int32_t whole = findByName(value, names); whole != 0 && value != "all") {
        choice.sheets.push_back(whole);
        return choice;
    }
    for (const std::string& item : splitAtCommas(value)) {
        if (item == "all") {
            for (int32_t n = 1; n <= count; ++n) {
                addOnce(&choice.sheets, n);
            }
            continue;
        }
        int32_t sheet = 0;
        if (isDecimal(item)) {
            const long number = std::stol(item);
            if (number >= 1 && number <= count) {
                sheet = static_cast<int32_t>(number);
            }
        }
        if (sheet == 0) {
            sheet = findByName(item, names);
        }
        if (sheet == 0) {
            choice.sheets.clear();
            choice.error = item.empty() ? "empty item in --sheets '" + value + "'"
                                        : "unknown sheet '" + item + "' (the workbook has " + std::to_string(count) +
                                              ", see --list-sheets)";
            return choice;
        }
        addOnce(&choice.sheets, sheet);
    }
    return choice;
}

std::string reportBesidePath(const std::string& datedCopy, bool json)
{
    // The same rule as the dated name's: only a dot inside the file name,
    // not its first character, starts an extension.
    const size_t slash = datedCopy.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = datedCopy.rfind('.');
    const std::string stem = dot == std::string::npos || dot <= nameStart ? datedCopy : datedCopy.substr(0, dot);
    return stem + (json ? ".json" : ".csv");
}

std::string usageText()
{
    return synopsisText() + sheetOptionsText() + reportOptionsText() + probeOptionsText() + afterSweepOptionsText() +
           generalOptionsText() + outputText();
}
