#include "CsvReport.h"

#include "PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string CellReference(int32_t row, int32_t column)
{
    std::string letters;
    // Bijective base 26: there is no zero digit, so Z is followed by AA.
    for (int64_t n = column; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(row);
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FormatReport(const std::vector<ReportRow>& rows)
{
    std::string out = "sheet,cell,text,verdict,result\n";
    for (const ReportRow& r : rows) {
        out += CsvField(r.sheet) + ',' + CellReference(r.row, r.column) + ',' + CsvField(r.text) +
               ',' + (r.reachable ? "reachable" : "unreachable") + ',' +
               std::to_string(r.resultCode) + '\n';
    }
    return out;
}

namespace {

mode_t DefaultFileMode()
{
    // mkstemp makes the file private; a report should get the mode any new
    // file of the user's gets. umask() cannot be read without being set, which
    // would race with other threads creating files, so ask the kernel instead.
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, content) && ::fchmod(fd, DefaultFileMode()) == 0 &&
                         ::fsync(fd) == 0;
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(written && closed ? errno : savedErrno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}
