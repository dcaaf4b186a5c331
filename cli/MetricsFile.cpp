/*
 * Builds the sweep's metrics as Prometheus exposition text and writes them to a file in one
 * rename. MetricsText accumulates the text: family records the current metric name and writes its
 * HELP and gauge TYPE lines, and each later sample repeats that name with the workbook label, so a
 * family call must come before its samples. formatMetrics emits four families in a fixed order,
 * and writeMetrics only stores the text it is given.
 */
#include "cli/MetricsFile.h"

#include "cli/Utf8Text.h"
#include "platform/Files.h"
#include "xlsx/AtomicFile.h"
#include "xlsx/Types.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A label value is UTF-8 with backslash, double quote and line feed escaped
// (the exposition format's only escapes).
std::string labelValue(const std::string& text)
{
    std::string out;
    // Escaping works on validUtf8's result, not on the raw bytes.
    for (const char c : validUtf8(text)) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string number(double value)
{
    char text[40];
    // Three decimals: 12.3456 seconds is written 12.346.
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

class MetricsText {
public:
    // The escaped workbook label is built once and repeated on every sample.
    explicit MetricsText(const std::string& workbook) : m_label("workbook=\"" + labelValue(workbook) + "\"") {}

    void family(const char* name, const char* help)
    {
        m_name = name;
        m_text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    }
    void sample(const std::string& value, const char* extraLabel = nullptr, const char* extraValue = nullptr)
    {
        m_text += m_name + "{" + m_label;
        if (extraLabel) {
            // extraValue goes in as given, without labelValue's escaping; the callers here pass
            // fixed words.
            m_text += std::string(",") + extraLabel + "=\"" + extraValue + "\"";
        }
        m_text += "} " + value + "\n";
    }
    const std::string& text() const { return m_text; }

private:
    const std::string m_label;
    std::string m_name;
    std::string m_text;
};

}  // namespace

std::string formatMetrics(const std::string& workbook, const SweepCounts& counts, const SweepRun& run)
{
    MetricsText metrics(workbook);
    metrics.family("velmora_address_cells", "Address cells of the last sweep, by verdict.");
    metrics.sample(std::to_string(counts.reachable), "state", "reachable");
    // Unreachable is derived: 10 probed with 7 reachable gives 3.
    metrics.sample(std::to_string(counts.probed - counts.reachable), "state", "unreachable");
    metrics.family("velmora_changed_cells",
                   "Address cells of the last sweep by how they differ from the compared dated copy.");
    metrics.sample(std::to_string(run.result.newlyUnreachable), "change", "newly_unreachable");
    metrics.sample(std::to_string(run.result.backAgain), "change", "back_again");
    metrics.sample(std::to_string(run.result.newAddresses), "change", "new_addresses");
    metrics.sample(std::to_string(run.result.notCompared), "change", "not_compared");
    metrics.family("velmora_sweep_duration_seconds", "How long the last sweep took.");
    metrics.sample(number(run.seconds));
    metrics.family("velmora_sweep_end_time_seconds", "When the last sweep ended, in seconds since the epoch.");
    metrics.sample(number(run.finishedUnixSeconds));
    return metrics.text();
}

bool writeMetrics(const std::string& path, const std::string& text, std::string* why)
{
    const xlsx::Error failure = xlsx::writeAtomically(
        path,
        [&](int fd, xlsx::Error& problem) {
            if (!platform::writeToFile(fd, text)) {
                problem = {xlsx::ErrorCode::Io, std::string("cannot write: ") + std::strerror(errno), path, -1};
                return false;
            }
            return true;
        },
        0644);
    // Any failure reaches the caller as the error's text in why.
    if (!failure.ok()) {
        *why = failure.toString();
        return false;
    }
    return true;
}
