/*
 * Turns the probed rows of a sweep into report text, either CSV or a JSON document, and writes
 * that text to a path. formatSweepReport is the entry point. CSV goes straight to formatReport.
 * JSON first gathers a ReportMeta from the options, the run's result and the chosen sheet numbers,
 * makes every path in it absolute, and hands it with the rows to formatJsonReport. Both formats
 * build each row from the same helpers, such as reportReason and previousText, so a field reads
 * alike in either. Texts from the workbook pass through csvField or jsonString before they reach
 * the output, and writeReport puts the finished text in place through xlsx::writeOutput.
 */
#include "cli/SweepReport.h"

#include "cli/CliOptions.h"

#include "cli/HistoryText.h"
#include "cli/Utf8Text.h"
#include "platform/Files.h"
#include "probe/ProbeText.h"

#include "xlsx/AtomicFile.h"
#include "xlsx/Types.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

// A spreadsheet application that opens the report runs a field starting
// with one of these as a formula: such a field gets a leading apostrophe, as
// the applications themselves write text that looks like a formula.
bool startsLikeFormula(const std::string& text)
{
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csvField(const std::string& field)
{
    // The apostrophe is added before the quoting test, so "=a,b" first becomes "'=a,b" and is then
    // quoted whole, as "'=a,b" inside double quotes.
    const std::string text = startsLikeFormula(field) ? "'" + field : field;
    // Only a comma, a double quote, a carriage return or a line feed forces quoting; any other
    // field is written bare.
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // An inner quote is doubled, so a"b is written as "a""b" inside the surrounding quotes.
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

const char* verdict(bool reachable)
{
    return reachable ? "reachable" : "unreachable";
}

// A JSON text must be UTF-8 (RFC 8259, section 8.1): a byte that is not
// reads U+FFFD, so that a strict parser still takes the whole document.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    // After validUtf8, bytes of 0x80 and up belong to well-formed multibyte sequences and are
    // copied unchanged. Only the quote, the backslash and controls below 0x20 need escaping.
    for (const char c : validUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonStringOrNull(const std::string& text)
{
    // An empty text becomes JSON null rather than "", so a reader tells an absent reason, verdict
    // or date by null.
    return text.empty() ? "null" : jsonString(text);
}

std::string jsonRow(const ReportRow& r)
{
    std::string rtts;
    // Only the replies received have times. With two replies out of three, the array holds two
    // numbers, while the CSV always keeps one column per attempt.
    for (int i = 0; i < r.detail.replies; ++i) {
        rtts += (i ? ", " : "") + rttText(r.detail.rttUs[i]);
    }
    std::string out = "    {\"sheet\": " + jsonString(r.sheet) + ", \"cell\": \"" +
                      xlsx::cellReference(r.row, r.column) + "\", \"text\": " + jsonString(r.text) +
                      ", \"verdict\": \"" + verdict(r.reachable) + "\", \"result\": " + std::to_string(r.resultCode) +
                      ", \"replies\": " + std::to_string(r.detail.replies) + ", \"rtt_ms\": [" + rtts +
                      "], \"reason\": " + jsonStringOrNull(reportReason(r));
    // The icmp_error object is added only when the probe recorded an ICMP error, so otherwise the
    // key is absent rather than null. Its type and code are written as bare numbers.
    if (r.detail.icmpError) {
        out += ", \"icmp_error\": {\"from\": \"" + addressText(r.detail.errorSender()) +
               "\", \"type\": " + std::to_string(r.detail.errorType) +
               ", \"code\": " + std::to_string(r.detail.errorCode) + "}";
    }
    // sweepsInStateField is a bare number or empty. Empty becomes null, and a number goes
    // unquoted. downBeyondHistoryField below is spliced in as it comes, with no quoting or null
    // handling.
    const std::string sweeps = sweepsInStateField(r.history);
    return out + ", \"previous\": " + jsonStringOrNull(previousText(r.previous)) +
           ", \"warm_up\": " + jsonStringOrNull(warmUpText(r.detail.warmUp)) +
           ", \"tcp\": " + jsonStringOrNull(tcpAnswerText(r.tcp)) +
           ", \"down_since\": " + jsonStringOrNull(downSinceDate(r.history)) +
           ", \"down_longer_than_history\": " + downBeyondHistoryField(r.history) +
           ", \"sweeps_in_state\": " + (sweeps.empty() ? "null" : sweeps) +
           ", \"last_reachable\": " + jsonStringOrNull(lastReachableField(r.history)) + "}";
}

}  // namespace

std::string reportReason(const ReportRow& row)
{
    // A reachable row has no reason, so its field is empty in the CSV and null in the JSON.
    if (row.reachable) {
        return {};
    }
    const std::string reason = unreachableReason(row.resultCode, row.detail);
    const std::string hint = tcpHintText(row.tcp, row.detail);
    // Without a TCP hint the probe's reason stands alone; with one, the hint follows after "; ".
    return hint.empty() ? reason : reason + "; " + hint;
}

const char* previousText(PreviousVerdict previous)
{
    switch (previous) {
    case PreviousVerdict::Reachable:
        return "reachable";
    case PreviousVerdict::Unreachable:
        return "unreachable";
    case PreviousVerdict::New:
        return "new";
    case PreviousVerdict::NotCompared:
        return "not compared";
    case PreviousVerdict::NoEarlierCopy:
        // NoEarlierCopy falls through to the shared empty return, which also covers any value not
        // listed in the switch.
        break;
    }
    return "";
}

std::string formatReport(const std::vector<ReportRow>& rows, const std::vector<UncomputedFormulaCell>& uncomputed)
{
    // The header has sixteen columns. Each data line and each uncomputed-formula line below must
    // write the same number of fields, in this order.
    std::string out = "sheet,cell,text,verdict,result,replies,rtt1_ms,rtt2_ms,rtt3_ms,reason,previous,warm_up,tcp,"
                      "down_since,sweeps_in_state,last_reachable\n";
    for (const ReportRow& r : rows) {
        out += csvField(r.sheet) + ',' + xlsx::cellReference(r.row, r.column) + ',' + csvField(r.text) + ',' +
               verdict(r.reachable) + ',' + std::to_string(r.resultCode) + ',' + std::to_string(r.detail.replies);
        // One field is written per attempt, left empty past the replies received. With 2 replies,
        // the third RTT field is empty.
        for (int i = 0; i < kEchoAttempts; ++i) {
            out += ',' + (i < r.detail.replies ? rttText(r.detail.rttUs[i]) : std::string());
        }
        // Only the sheet, the text and the reason go through csvField. previousText, warmUpText,
        // tcpAnswerText and the history fields are written exactly as those helpers return them.
        out += ',' + csvField(reportReason(r)) + ',' + previousText(r.previous) + ',' + warmUpText(r.detail.warmUp) +
               ',' + tcpAnswerText(r.tcp) + ',' + downSinceField(r.history) + ',' + sweepsInStateField(r.history) +
               ',' + lastReachableField(r.history) + '\n';
    }
    for (const UncomputedFormulaCell& cell : uncomputed) {
        // Each uncomputed formula keeps the sixteen columns. It writes the sheet, the cell, an
        // empty text, the verdict "not computed", five empty fields, the reason, then six empty
        // fields.
        out += csvField(cell.sheet) + ',' + xlsx::cellReference(cell.row, cell.column) + ",,not computed,,,,,," +
               csvField(cell.reason) + ",,,,,,\n";
    }
    return out;
}

std::string formatJsonReport(const ReportMeta& meta, const std::vector<ReportRow>& rows)
{
    std::string sheets;
    for (size_t i = 0; i < meta.sheets.size(); ++i) {
        sheets += (i ? ", " : "") + jsonString(meta.sheets[i]);
    }
    // The counts come from the rows themselves. Unreachable is rows.size() minus reachable, so 10
    // rows with 7 reachable give 3.
    size_t reachable = 0;
    for (const ReportRow& r : rows) {
        reachable += r.reachable ? 1 : 0;
    }
    std::string unreadable;
    for (size_t i = 0; i < meta.historyUnreadable.size(); ++i) {
        unreadable += (i ? ", " : "") + jsonString(meta.historyUnreadable[i]);
    }
    std::string passedOver;
    for (size_t i = 0; i < meta.passedOverSheets.size(); ++i) {
        const PassedOverSheet& sheet = meta.passedOverSheets[i];
        // Each element starts on its own line, and only elements after the first are preceded by a
        // comma.
        passedOver += std::string(i ? ",\n    " : "\n    ") + "{\"copy\": " + jsonString(sheet.path) +
                      ", \"sheet\": " + jsonString(sheet.sheet) + ", \"reason\": " + jsonString(sheet.reason) + "}";
    }
    std::string uncomputed;
    for (size_t i = 0; i < meta.uncomputedFormulas.size(); ++i) {
        const UncomputedFormulaCell& cell = meta.uncomputedFormulas[i];
        uncomputed += std::string(i ? ",\n    " : "\n    ") + "{\"sheet\": " + jsonString(cell.sheet) +
                      ", \"cell\": \"" + xlsx::cellReference(cell.row, cell.column) +
                      "\", \"reason\": " + jsonString(cell.reason) + "}";
    }
    char rate[32];
    // %g writes the rate in its shortest form, so 20.0 prints as 20 and 2.5 as 2.5. The result
    // goes into the JSON as an unquoted number.
    std::snprintf(rate, sizeof rate, "%g", meta.rate);
    std::string out = "{\n  \"workbook\": " + jsonString(meta.workbook) +
                      ",\n  \"output\": " + jsonString(meta.output) +
                      ",\n  \"previous_copy\": " + jsonStringOrNull(meta.previousCopy) +
                      ",\n  \"history_unreadable\": [" + unreadable + "]" +
                      ",\n  \"started\": " + jsonString(meta.started) +
                      ",\n  \"finished\": " + jsonString(meta.finished) + ",\n  \"settings\": {\"sheets\": [" + sheets +
                      "], \"rate\": " + rate + ", \"one_at_a_time\": " + (meta.oneAtATime ? "true" : "false") +
                      ", \"warm_up\": " + (meta.warmUp ? "true" : "false") +
                      ", \"attempts\": " + std::to_string(kEchoAttempts) +
                      ", \"reply_wait_ms\": " + std::to_string(kReplyWaitMs) +
                      ", \"slowest_reply_ms\": " + std::to_string(kSlowestReplyMs) +
                      ", \"history\": " + std::to_string(meta.historyDepth) +
                      "},\n  \"counts\": {\"probed\": " + std::to_string(rows.size()) +
                      ", \"reachable\": " + std::to_string(reachable) +
                      ", \"unreachable\": " + std::to_string(rows.size() - reachable) +
                      ", \"newly_unreachable\": " + std::to_string(meta.newlyUnreachable) +
                      ", \"back_again\": " + std::to_string(meta.backAgain) +
                      ", \"new_addresses\": " + std::to_string(meta.newAddresses) +
                      ", \"not_compared\": " + std::to_string(meta.notCompared) +
                      ", \"formulas_not_computed\": " + std::to_string(meta.uncomputedFormulas.size()) +
                      "},\n  \"addresses\": [";
    for (size_t i = 0; i < rows.size(); ++i) {
        // Row objects are joined by ",\n", with nothing before the first.
        out += (i ? ",\n" : "\n") + jsonRow(rows[i]);
    }
    // An empty list closes as [] on the same line. Otherwise "]" goes on its own line after the
    // last object, and the two arrays below follow the same rule.
    out += rows.empty() ? "]" : "\n  ]";
    out += ",\n  \"formulas_not_computed\": [" + uncomputed + (uncomputed.empty() ? "]" : "\n  ]");
    return out + ",\n  \"passed_over\": [" + passedOver + (passedOver.empty() ? "]" : "\n  ]") + "\n}\n";
}

std::string absolutePath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // If std::filesystem::absolute fails, the path is returned as given, so the report still names
    // it. lexically_normal works on the text alone: ./a/../hosts.xlsx under /srv becomes
    // /srv/hosts.xlsx.
    return ec ? path : absolute.lexically_normal().string();
}

bool writeReport(const std::string& path, const std::string& content, std::string* error)
{
    // The callback writes the whole content to the descriptor that xlsx::writeOutput supplies.
    // Returning false with why filled makes writeOutput fail, and errno is read right after the
    // failed write so the message matches it.
    const xlsx::Error failure = xlsx::writeOutput(path, [&](int fd, xlsx::Error& why) {
        if (!platform::writeToFile(fd, content)) {
            why = {xlsx::ErrorCode::Io, std::string("cannot write: ") + std::strerror(errno), path, -1};
            return false;
        }
        return true;
    });
    if (!failure.ok()) {
        *error = "cannot write " + path + ": " + failure.toString();
        return false;
    }
    return true;
}

std::string sheetCellName(const std::string& sheet, int32_t row, int32_t column)
{
    // A name counts as plain only when it is non-empty and every byte is an ASCII letter or digit,
    // '_', '.', or any byte of 0x80 and up. A UTF-8 name is therefore left unquoted.
    bool plain = !sheet.empty();
    for (const char c : sheet) {
        const auto byte = static_cast<unsigned char>(c);
        plain = plain && (byte >= 0x80 || std::isalnum(byte) || c == '_' || c == '.');
    }
    if (plain) {
        return sheet + "!" + xlsx::cellReference(row, column);
    }
    // Otherwise the name is wrapped in apostrophes, and each apostrophe inside is doubled, so
    // sheet it's gives 'it''s'!A3.
    std::string quoted = "'";
    for (const char c : sheet) {
        quoted += c;
        if (c == '\'') {
            quoted += c;
        }
    }
    return quoted + "'!" + xlsx::cellReference(row, column);
}

std::string formatSweepReport(const CliOptions& options, const std::vector<std::string>& names,
                              const std::vector<int32_t>& sheets, const SweepRun& run,
                              const std::vector<ReportRow>& rows, bool json)
{
    if (!json) {
        // CSV needs only the rows and the uncomputed formulas. The options, names, sheet numbers
        // and times are used for JSON only.
        return formatReport(rows, run.result.uncomputedFormulas);
    }
    ReportMeta meta;
    meta.workbook = absolutePath(options.workbook);
    meta.output = absolutePath(run.result.outputPath);
    // An empty previous path stays empty instead of going through absolutePath, so the JSON writes
    // null for it.
    meta.previousCopy = run.result.previousPath.empty() ? std::string() : absolutePath(run.result.previousPath);
    meta.started = run.started;
    meta.finished = run.finished;
    for (const int32_t sheet : sheets) {
        // sheets holds 1-based numbers into names, so sheet 1 reads names[0]. Each number must lie
        // between 1 and names.size().
        meta.sheets.push_back(names[static_cast<size_t>(sheet - 1)]);
    }
    meta.rate = options.rate;
    meta.oneAtATime = options.oneAtATime;
    meta.warmUp = options.warmUp;
    meta.historyDepth = options.historyDepth;
    for (const UnreadableCopy& copy : run.result.historyUnreadable) {
        meta.historyUnreadable.push_back(absolutePath(copy.path));
    }
    meta.notCompared = run.result.notCompared;
    meta.newlyUnreachable = run.result.newlyUnreachable;
    meta.backAgain = run.result.backAgain;
    meta.newAddresses = run.result.newAddresses;
    meta.passedOverSheets = run.result.passedOverSheets;
    // The passed-over sheets are copied first and only the copies' paths are made absolute, so
    // run.result keeps its own paths.
    for (PassedOverSheet& sheet : meta.passedOverSheets) {
        sheet.path = absolutePath(sheet.path);
    }
    meta.uncomputedFormulas = run.result.uncomputedFormulas;
    return formatJsonReport(meta, rows);
}
