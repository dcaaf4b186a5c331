// The workbook engine on a sweep-sized job, beside openpyxl doing the same
// work in the same run. Prints figures; it is not a test.
//
//   bash bench/xlsx/run_bench.sh                 (builds, then runs this)
//   velmora_xlsx_bench [WORKDIR]                  (WORKDIR default: beside the binary)
//
// The workbook (3 sheets x 20,000 rows x 10 columns) is generated once into
// WORKDIR by the tests' workbook tool (fixtures.py make engine-bench). The
// engine's side opens a dated copy, reads every stored cell in the
// coordinator's order (CellHoldsText, then CellText for texts), paints every
// address white or red and saves; openpyxl loads, fills and saves
// (openpyxl_bench.py) in a child process. Wall time and peak resident memory
// of each are printed side by side.

#include "probe/Probe.h"
#include "sheet/NorvennExcelFile.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Stands in for the ping verdict; openpyxl_bench.py decides alike.
bool reachable(const std::string& text)
{
    return std::atoi(text.c_str() + text.rfind('.') + 1) % 3 != 0;
}

std::string run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return output;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    *status = pclose(pipe);
    return output;
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

struct Figures {
    double open = 0, read = 0, paint = 0, save = 0, peakMb = 0;
    long cells = 0, painted = 0;
    double total() const { return open + read + paint + save; }
};

bool engineSide(const fs::path& copy, Figures* f, std::string* error)
{
    NorvennExcelFile excel;
    excel.StartServer();
    auto start = Clock::now();
    if (const ExcelResult opened = excel.OpenWorkbook(copy.string()); !opened) {
        *error = opened.message;
        return false;
    }
    f->open = secondsSince(start);
    for (int32_t n = 1; n <= excel.SheetCount(); ++n) {
        start = Clock::now();
        if (const ExcelResult selected = excel.SelectSheet(n); !selected) {
            *error = selected.message;
            return false;
        }
        const int32_t lastRow = excel.usedFirstRow() + excel.UsedRowCount() - 1;
        const int32_t lastColumn = excel.usedFirstColumn() + excel.UsedColumnCount() - 1;
        std::vector<std::pair<std::pair<int32_t, int32_t>, bool>> verdicts;
        for (const auto& [row, column] : excel.storedCellsColumnMajor(lastRow, lastColumn)) {
            ++f->cells;
            if (!excel.CellHoldsText(row, column)) {
                continue;
            }
            const std::string text = excel.CellText(row, column);
            if (IsIpv4Text(text.c_str())) {
                verdicts.push_back({{row, column}, reachable(text)});
            }
        }
        f->read += secondsSince(start);
        // The coordinator paints a sheet's results once its probes are done.
        start = Clock::now();
        for (const auto& [cell, up] : verdicts) {
            if (up) {
                excel.MarkCellReachable(cell.first, cell.second);
            } else {
                excel.MarkCellUnreachable(cell.first, cell.second);
            }
        }
        f->painted += static_cast<long>(verdicts.size());
        f->paint += secondsSince(start);
    }
    start = Clock::now();
    if (const ExcelResult closed = excel.CloseWorkbook(true); !closed) {
        *error = closed.message;
        return false;
    }
    f->save = secondsSince(start);
    f->peakMb = peakMegabytes();
    return true;
}

}  // namespace

// Both sides on one workbook, printed side by side. False when a side failed.
bool compareOn(const fs::path& scripts, const fs::path& work, const fs::path& workbook)
{
    const fs::path copy = work / (workbook.stem().string() + "-20240102.xlsx");
    fs::copy_file(workbook, copy, fs::copy_options::overwrite_existing);

    Figures engine;
    std::string error;
    if (!engineSide(copy, &engine, &error)) {
        std::fprintf(stderr, "engine failed: %s\n", error.c_str());
        return false;
    }

    int status = 0;
    const std::string line = run("/usr/bin/python3 " + quoted(scripts / "openpyxl_bench.py") + " " + quoted(workbook) +
                                     " " + quoted(work / (workbook.stem().string() + "-openpyxl.xlsx")),
                                 &status);
    double pySeconds = 0, pyPeak = 0;
    long pyPainted = 0;
    if (status != 0 ||
        std::sscanf(line.c_str(), "seconds=%lf peak_mb=%lf painted=%ld", &pySeconds, &pyPeak, &pyPainted) != 3) {
        std::fprintf(stderr, "openpyxl side failed: %s\n", line.c_str());
        return false;
    }

    std::printf("workbook: %s, %.1f MB, %ld stored cells\n", workbook.c_str(),
                static_cast<double>(fs::file_size(workbook)) / 1e6, engine.cells);
    std::printf("velmora phases: open %.2f s, read %.2f s, paint %.2f s, save %.2f s\n", engine.open, engine.read,
                engine.paint, engine.save);
    std::printf("%-10s %10s %10s %10s\n", "", "wall s", "peak MB", "painted");
    std::printf("%-10s %10.2f %10.1f %10ld\n", "velmora", engine.total(), engine.peakMb, engine.painted);
    std::printf("%-10s %10.2f %10.1f %10ld\n", "openpyxl", pySeconds, pyPeak, pyPainted);
    std::printf("velmora is %.1fx faster than openpyxl (target: at least 25x) and uses %.2f of its peak memory "
                "(target: at most 0.33)\n",
                pySeconds / engine.total(), engine.peakMb / pyPeak);
    if (pyPainted != engine.painted) {
        std::printf("note: the two painted different numbers of cells\n");
    }
    return true;
}

// The largest of the workbooks the test matrix's writers produce (written
// once into work/producers); empty when none could be written.
fs::path largestProducerWorkbook(const fs::path& work)
{
    const fs::path folder = work / "producers";
    if (!fs::exists(folder)) {
        int status = 0;
        std::printf("writing the producers' workbooks into %s ...\n", folder.c_str());
        std::fflush(stdout);
        run("/usr/bin/python3 " + quoted(fs::path(VELMORA_FIXTURES_TOOL)) + " make producers " + quoted(folder),
            &status);
    }
    fs::path largest;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".xlsx" && (largest.empty() || entry.file_size() > fs::file_size(largest))) {
            largest = entry.path();
        }
    }
    return largest;
}

int main(int argc, char** argv)
{
    const fs::path scripts = VELMORA_BENCH_SCRIPTS;
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_BENCH_DIR);
    fs::create_directories(work);
    const fs::path workbook = work / "hosts.xlsx";
    if (!fs::exists(workbook)) {
        int status = 0;
        std::printf("generating %s ...\n", workbook.c_str());
        std::fflush(stdout);
        run("/usr/bin/python3 " + quoted(fs::path(VELMORA_FIXTURES_TOOL)) + " make engine-bench " + quoted(workbook),
            &status);
        if (status != 0 || !fs::exists(workbook)) {
            std::fprintf(stderr, "could not generate the workbook (python3-openpyxl missing?)\n");
            return 1;
        }
    }
    // A real producer's file first, another writer's layout of the parts:
    // the peak memory printed is the process's, so the small workbook goes
    // before the large one.
    const fs::path producer = largestProducerWorkbook(work);
    if (producer.empty()) {
        std::printf("no producer workbook could be written: that comparison is left out\n");
    } else {
        std::printf("the largest workbook of the producers matrix (%s):\n", producer.stem().c_str());
        if (!compareOn(scripts, work, producer)) {
            return 1;
        }
        std::printf("\n");
    }
    return compareOn(scripts, work, workbook) ? 0 : 1;
}
