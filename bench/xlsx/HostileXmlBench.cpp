// Opening workbooks whose XML is built to be slow: a start tag with a huge
// number of attributes, or a huge number of namespace declarations in scope
// of every element, in the worksheet (the streaming reader) and in the style
// sheet (the tree parser). Prints the time each open takes per size, so that
// linear growth (ten times the size, ten times the time) can be told from
// quadratic growth. Then, for a few huge jobs, how soon a raised cancel flag
// ends them. It asserts nothing and is not a test.
//
//   bash bench/xlsx/run_hostile_bench.sh             (builds, then runs this)
//   velmora_hostile_xml_bench [WORKDIR] [MAXSIZE]    (WORKDIR default: beside the binary)
//
// Sizes above MAXSIZE (default: no limit) are skipped, for a quick look.

#include "xlsx/Workbook.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";

using Parts = std::vector<std::pair<std::string, std::string>>;

bool writeZip(const fs::path& path, const Parts& parts)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        return false;
    }
    for (const auto& [name, content] : parts) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

Parts book(const std::string& sheet, const std::string& styles)
{
    return {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
        {"_rels/.rels", "<Relationships xmlns=\"" + kPackageRel + "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + kPackageRel + "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRel +
             "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/styles.xml", styles},
    };
}

const std::string kPlainStyles = "<styleSheet xmlns=\"" + kMain +
                                 "\"><cellXfs count=\"1\"><xf fillId=\"0\"/></cellXfs></styleSheet>";

// Rows of ten cells, count cells in all.
std::string cells(size_t count, const std::string& prefix = "")
{
    std::string rows;
    for (size_t i = 0; i < count; ++i) {
        if (i % 10 == 0) {
            rows += (i ? "</" + prefix + "row>" : "") + "<" + prefix + "row>";
        }
        rows += "<" + prefix + "c><" + prefix + "v>1</" + prefix + "v></" + prefix + "c>";
    }
    return count ? rows + "</" + prefix + "row>" : rows;
}

std::string attributes(size_t count, const char* name)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += " " + std::string(name) + std::to_string(i) + "=\"\"";
    }
    return text;
}

std::string bindings(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
    }
    return text;
}

struct Shape {
    const char* label;
    std::vector<size_t> sizes;
    Parts (*make)(size_t n);
};

// Every attribute must be told apart from all the others before the tag is
// accepted.
Parts sheetAttributes(size_t n)
{
    return book("<worksheet xmlns=\"" + kMain + "\"" + attributes(n, "a") + "><sheetData>" + cells(10) +
                    "</sheetData></worksheet>",
                kPlainStyles);
}

// n declarations in scope of n cells, the default namespace declared first,
// so that each element's own binding is the farthest back.
Parts sheetBindings(size_t n)
{
    return book("<worksheet xmlns=\"" + kMain + "\"" + bindings(n) + "><sheetData>" + cells(n) +
                    "</sheetData></worksheet>",
                kPlainStyles);
}

// The same in the style sheet: its children use a prefix of their own, so
// each is looked up through the root's declarations.
Parts stylesBindings(size_t n)
{
    std::string children;
    for (size_t i = 0; i < n; ++i) {
        children += "<m:numFmts/>";
    }
    return book("<worksheet xmlns=\"" + kMain + "\"><sheetData>" + cells(10) + "</sheetData></worksheet>",
                "<styleSheet xmlns=\"" + kMain + "\"" + bindings(n) + " xmlns:m=\"" + kMain + "\">" + children +
                    "<cellXfs count=\"1\"><xf fillId=\"0\"/></cellXfs></styleSheet>");
}

Parts stylesAttributes(size_t n)
{
    std::string children;
    for (size_t i = 0; i < n; ++i) {
        children += "<m:numFmts/>";
    }
    return book("<worksheet xmlns=\"" + kMain + "\"><sheetData>" + cells(10) + "</sheetData></worksheet>",
                "<styleSheet" + attributes(n, "a") + " xmlns=\"" + kMain + "\" xmlns:m=\"" + kMain + "\">" + children +
                    "<cellXfs count=\"1\"><xf fillId=\"0\"/></cellXfs></styleSheet>");
}

// How soon a raised cancel flag ends an open or a save: each job runs once
// whole, then again with the flag raised a tenth, half and nine tenths of
// the way in.
struct CancelJob {
    const char* label;
    Parts (*make)();
    bool save;  // the save of the opened workbook, every seventh row painted, rather than the open
};

Parts manyCells()
{
    return book("<worksheet xmlns=\"" + kMain + "\"><sheetData>" + cells(5000000) + "</sheetData></worksheet>",
                kPlainStyles);
}

Parts hugeStartTag()
{
    return sheetAttributes(4000000);
}

// Parsed whole by the tree parser, which has no way to stop part way.
Parts hugeStyleSheet()
{
    std::string formats;
    for (size_t i = 0; i < 6000000; ++i) {
        formats += "<xf fillId=\"0\"/>";
    }
    return book("<worksheet xmlns=\"" + kMain + "\"><sheetData>" + cells(10) + "</sheetData></worksheet>",
                "<styleSheet xmlns=\"" + kMain + "\"><cellXfs>" + formats + "</cellXfs></styleSheet>");
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the job, with the flag raised after delay seconds when delay >= 0;
// returns the job's result and sets *raisedAt to when the flag went up.
xlsx::Error runJob(const CancelJob& job, const fs::path& path, double delay, double* seconds, double* raisedAt)
{
    xlsx::OpenOptions options;
    std::atomic<bool> cancel{false};
    xlsx::Error error;
    std::unique_ptr<xlsx::Workbook> opened;
    if (job.save) {
        opened = xlsx::Workbook::open(path.string(), &error, options);
        if (!opened) {
            return error;
        }
        for (int32_t row = 1; row <= 500000; row += 7) {
            opened->worksheet(0)->setFillColorIndex(row, 1 + row % 10, 3);
        }
    }
    options.cancel = &cancel;
    const auto start = Clock::now();
    *raisedAt = -1;
    std::thread raiser;
    if (delay >= 0) {
        raiser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            *raisedAt = since(start);
            cancel = true;
        });
    }
    if (job.save) {
        error = opened->saveAs((path.parent_path() / "saved.xlsx").string(), {&cancel});
    } else {
        opened = xlsx::Workbook::open(path.string(), &error, options);
    }
    *seconds = since(start);
    if (raiser.joinable()) {
        raiser.join();
    }
    fs::remove(path.parent_path() / "saved.xlsx");
    return error;
}

void cancelLatency(const fs::path& work)
{
    const CancelJob jobs[] = {
        {"open: 5,000,000 cells", manyCells, false},
        {"open: 4,000,000 attributes on the root", hugeStartTag, false},
        {"open: 6,000,000 formats in the style sheet", hugeStyleSheet, false},
        {"save: 5,000,000 cells, 71,429 painted", manyCells, true},
    };
    std::printf("\n%-46s %10s %10s %12s %14s  %s\n", "cancelled job", "part MiB", "whole s", "raised at s",
                "ended after ms", "result");
    const double kRaiseAt[] = {0.1, 0.5, 0.9};
    for (const CancelJob& job : jobs) {
        const Parts parts = job.make();
        size_t largest = 0;
        for (const auto& part : parts) {
            largest = std::max(largest, part.second.size());
        }
        const fs::path path = work / "cancel.xlsx";
        if (!writeZip(path, parts)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return;
        }
        double whole = 0;
        double raisedAt = 0;
        const xlsx::Error first = runJob(job, path, -1, &whole, &raisedAt);
        for (const double fraction : kRaiseAt) {
            double cancelled = 0;
            const xlsx::Error error = runJob(job, path, whole * fraction, &cancelled, &raisedAt);
            if (!first.ok() || error.ok()) {
                std::printf("%-46s %10zu %10.3f %12.3f %14s  %s\n", job.label, largest >> 20, whole, whole * fraction,
                            "-", first.ok() ? "done before the flag went up" : first.toString().c_str());
                continue;
            }
            std::printf("%-46s %10zu %10.3f %12.3f %14.1f  %s\n", job.label, largest >> 20, whole, raisedAt,
                        (cancelled - raisedAt) * 1000, error.toString().c_str());
            std::fflush(stdout);
        }
    }
    fs::remove(work / "cancel.xlsx");
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_BENCH_DIR);
    const size_t maxSize = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : SIZE_MAX;
    fs::create_directories(work);
    const Shape shapes[] = {
        {"worksheet: attributes on the root", {10000, 100000, 400000}, sheetAttributes},
        {"worksheet: namespace declarations over as many cells", {10000, 80000}, sheetBindings},
        {"style sheet: attributes on the root, as many children", {10000, 100000, 400000}, stylesAttributes},
        {"style sheet: namespace declarations, as many children", {10000, 80000}, stylesBindings},
    };
    std::printf("%-56s %8s %10s %10s %10s  %s\n", "shape", "n", "part KiB", "wall s", "cpu s", "result");
    for (const Shape& shape : shapes) {
        for (const size_t n : shape.sizes) {
            if (n > maxSize) {
                continue;
            }
            const Parts parts = shape.make(n);
            size_t largest = 0;
            for (const auto& part : parts) {
                largest = std::max(largest, part.second.size());
            }
            const fs::path path = work / "hostile.xlsx";
            if (!writeZip(path, parts)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            const std::clock_t cpu = std::clock();
            const auto start = Clock::now();
            xlsx::Error error;
            const bool opened = xlsx::Workbook::open(path.string(), &error) != nullptr;
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            const double cpuSeconds = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
            std::printf("%-56s %8zu %10zu %10.3f %10.3f  %s\n", shape.label, n, largest / 1024, wall, cpuSeconds,
                        opened ? "opened" : error.toString().c_str());
            std::fflush(stdout);
        }
    }
    fs::remove(work / "hostile.xlsx");
    cancelLatency(work);
    return 0;
}
