// libFuzzer target: open a workbook, read its cells as a sweep does, paint
// the text cells, save, and open the saved copy again. Any crash, sanitizer
// report, a failed save that names no cause, or a copy that differs from the
// original in anything but the paint is a finding: sheet by sheet, the copy
// must read where the original read, hold every stored value, show every
// unpainted cell (and the rows and columns around them) in its old format
// and fill, and every painted cell in its new fill.
//
// Most random byte changes break a zip's checksums and never reach the XML,
// so the custom mutator below unpacks a zip input, mutates one entry and
// packs it again; inputs that are not zips are mutated as plain bytes.
//
// Build and run with tests/fuzz/run_fuzz.sh.

#include "sheet/NorvennExcelFile.h"
#include "xlsx/Workbook.h"

#include <zip.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Bounds that keep one input fast; the engine's own limits are not changed.
constexpr int32_t kMaxSheets = 8;
constexpr size_t kMaxCellsPerSheet = 4096;

// VELMORA_FUZZ_SCRATCH names a folder for the input and output files (the
// runner makes one and removes it after); each process takes a folder of its
// own inside it, as fork mode runs several side by side. Without it a fresh
// one is made.
const std::string& scratchDir()
{
    static const std::string dir = [] {
        const char* given = std::getenv("VELMORA_FUZZ_SCRATCH");
        std::string pattern = given ? given : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        pattern += "/velmora-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            abort();
        }
        return pattern;
    }();
    return dir;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Where each paint went: sheet (from 1), row, column -> colour index.
using Paints = std::map<std::tuple<int32_t, int32_t, int32_t>, int>;

[[noreturn]] void finding(const char* what, int32_t sheet, int32_t row, int32_t column, const std::string& detail)
{
    std::fprintf(stderr, "%s: sheet %d, cell (%d, %d): %s\n", what, sheet, row, column, detail.c_str());
    abort();
}

// Paints the cell as the sweep would, keeping the paint when the engine
// took it (a refused paint leaves its reason as the last error).
void paint(NorvennExcelFile& excel, int32_t sheet, int32_t row, int32_t column, bool reachable, Paints& paints)
{
    const std::string before = excel.lastError();
    if (reachable) {
        excel.MarkCellReachable(row, column);
    } else {
        excel.MarkCellUnreachable(row, column);
    }
    if (excel.lastError() == before) {
        paints[{sheet, row, column}] = reachable ? 2 : 3;
    }
}

// Reads and paints like the sweep; returns the number of worksheets seen.
int32_t sweep(NorvennExcelFile& excel, Paints& paints)
{
    const int32_t sheets = excel.SheetCount();
    for (int32_t n = 1; n <= sheets && n <= kMaxSheets; ++n) {
        (void)excel.SheetName(n);
        if (const ExcelResult selected = excel.SelectSheet(n); !selected) {
            // A listed worksheet whose part is missing or damaged fails alone,
            // when it is selected, with a sheet fault and its reason.
            if (selected.message.rfind("cannot read sheet \"", 0) != 0 ||
                selected.message.find(": ") == std::string::npos) {
                std::fprintf(stderr, "worksheet %d fails without a sheet fault: %s\n", n, selected.message.c_str());
                abort();
            }
            continue;
        }
        const int64_t lastRow = int64_t{excel.usedFirstRow()} + excel.UsedRowCount() - 1;
        const int64_t lastColumn = int64_t{excel.usedFirstColumn()} + excel.UsedColumnCount() - 1;
        if (lastRow > 1048576 || lastColumn > 16384 || lastRow < 1 || lastColumn < 1) {
            abort();  // the used range must lie inside the grid
        }
        const auto cells = excel.storedCellsColumnMajor(static_cast<int32_t>(lastRow),
                                                        static_cast<int32_t>(lastColumn));
        size_t visited = 0;
        for (const auto& [row, column] : cells) {
            if (++visited > kMaxCellsPerSheet) {
                break;
            }
            if (!excel.CellHoldsText(row, column)) {
                (void)excel.CellText(row, column);
                continue;
            }
            paint(excel, n, row, column, excel.CellText(row, column).size() % 2 == 1, paints);
        }
    }
    return sheets;
}

bool sameValue(const xlsx::CellValue& a, const xlsx::CellValue& b)
{
    return a.type == b.type && a.text == b.text &&
           (a.number == b.number || (std::isnan(a.number) && std::isnan(b.number)));
}

// A sheet that did not read because a cell names a format the file lacks
// may read in the copy, which spells the missing formats out as the default
// one applications show: then none of its cells may show a format painting
// added.
void compareUnreadSheet(int32_t n, const xlsx::Worksheet& before, const xlsx::Worksheet& after,
                        const std::set<uint32_t>& added)
{
    if (!after.readError().ok()) {
        return;
    }
    if (before.readError().code != xlsx::ErrorCode::IndexOutOfRange ||
        before.readError().message.rfind("cell format index", 0) != 0) {
        finding("a sheet that did not read reads in the copy", n, 0, 0, before.readError().toString());
    }
    const xlsx::CellRange used = after.usedRange();
    for (const xlsx::CellPosition& cell :
         after.storedCellsColumnMajor(used.firstRow + used.rowCount - 1, used.firstColumn + used.columnCount - 1)) {
        if (added.count(after.cellFormat(cell.row, cell.column))) {
            finding("a sheet that did not read shows a painted format in the copy", n, cell.row, cell.column, "");
        }
    }
}

// The places whose look tells whether a row's or a column's format changed:
// a cell beside every stored row, and below the used range a cell of every
// column up to some way past it (a column's format reaches no stored cell,
// so the used range need not cover it).
void compareSurroundings(int32_t n, const xlsx::Worksheet& before, const xlsx::Worksheet& after,
                         const xlsx::CellRange& used)
{
    constexpr int32_t kPlaces = 512;
    const int32_t lastRow = used.firstRow + used.rowCount - 1;
    const int32_t lastColumn = used.firstColumn + used.columnCount - 1;
    const auto compare = [&](int32_t row, int32_t column) {
        if (row <= xlsx::kMaxRows && column <= xlsx::kMaxColumns &&
            before.savedFillColorIndex(row, column) != after.savedFillColorIndex(row, column)) {
            finding("a place nobody painted changed its fill", n, row, column, "");
        }
    };
    for (int32_t row = used.firstRow; row <= lastRow && row - used.firstRow < kPlaces; ++row) {
        compare(row, lastColumn + 1);
    }
    for (int32_t column = 1; column <= lastColumn + 64 && column <= kPlaces; ++column) {
        compare(lastRow + 1, column);
    }
}

void compareSheet(int32_t n, const xlsx::Worksheet& before, const xlsx::Worksheet& after, const Paints& paints,
                  const std::set<uint32_t>& added)
{
    if (!before.readError().ok()) {
        compareUnreadSheet(n, before, after, added);
        return;
    }
    if (!after.readError().ok()) {
        finding("a sheet that read no longer reads in the copy", n, 0, 0, after.readError().toString());
    }
    const xlsx::CellRange used = before.usedRange();
    const int32_t lastRow = used.firstRow + used.rowCount - 1;
    const int32_t lastColumn = used.firstColumn + used.columnCount - 1;
    for (const xlsx::CellPosition& cell : before.storedCellsColumnMajor(lastRow, lastColumn)) {
        if (!sameValue(before.value(cell.row, cell.column), after.value(cell.row, cell.column))) {
            finding("a stored value changed", n, cell.row, cell.column, "");
        }
        const auto painted = paints.find({n, cell.row, cell.column});
        if (painted == paints.end()) {
            if (before.cellFormat(cell.row, cell.column) != after.cellFormat(cell.row, cell.column) ||
                before.savedFillColorIndex(cell.row, cell.column) != after.savedFillColorIndex(cell.row, cell.column)) {
                finding("an unpainted cell changed its format", n, cell.row, cell.column, "");
            }
        } else if (after.savedFillColorIndex(cell.row, cell.column) != painted->second) {
            finding("a painted cell lacks its fill", n, cell.row, cell.column,
                    std::to_string(after.savedFillColorIndex(cell.row, cell.column)));
        }
    }
    compareSurroundings(n, before, after, used);
}

// The copy against the original, as the engine reads both.
void compareCopy(const std::string& input, const std::string& output, const Paints& paints)
{
    xlsx::Error error;
    const auto before = xlsx::Workbook::open(input, &error);
    if (!before) {
        finding("the original no longer opens", 0, 0, 0, error.toString());
    }
    const auto after = xlsx::Workbook::open(output, &error);
    if (!after || after->worksheetCount() != before->worksheetCount()) {
        finding("the saved copy does not open like the original", 0, 0, 0, error.toString());
    }
    // The formats painting added: those painted cells show that they did
    // not show before.
    std::set<uint32_t> added;
    for (const auto& [place, colour] : paints) {
        const auto& [n, row, column] = place;
        const uint32_t now = after->worksheet(n - 1)->cellFormat(row, column);
        if (now != before->worksheet(n - 1)->cellFormat(row, column)) {
            added.insert(now);
        }
    }
    for (int32_t i = 0; i < before->worksheetCount() && i < kMaxSheets; ++i) {
        compareSheet(i + 1, *before->worksheet(i), *after->worksheet(i), paints, added);
    }
}

struct Entry {
    std::string name;
    std::vector<uint8_t> data;
};

bool unpack(const uint8_t* data, size_t size, std::vector<Entry>* entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        if (source) {
            zip_source_free(source);
        }
        zip_error_fini(&error);
        return false;
    }
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; ok && i < count && i < 64; ++i) {
        zip_stat_t st;
        zip_file_t* file = nullptr;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.size > (1u << 20) ||
            !(file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0))) {
            ok = false;
            break;
        }
        Entry entry{st.name, std::vector<uint8_t>(static_cast<size_t>(st.size))};
        ok = zip_fread(file, entry.data.data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_fclose(file);
        entries->push_back(std::move(entry));
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return ok && !entries->empty();
}

size_t pack(const std::vector<Entry>& entries, uint8_t* out, size_t maxSize)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer);
        return 0;
    }
    zip_source_keep(buffer);
    for (const Entry& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (data && zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(data);
        }
    }
    size_t written = 0;
    if (zip_close(archive) != 0) {
        zip_discard(archive);
    } else if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t total = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        // A packed result that does not fit is dropped rather than cut.
        if (total > 0 && static_cast<size_t>(total) <= maxSize &&
            zip_source_read(buffer, out, static_cast<zip_uint64_t>(total)) == total) {
            written = static_cast<size_t>(total);
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return written;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::vector<Entry> entries;
    if (seed % 8 == 0 || !unpack(data, size, &entries)) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    Entry& target = entries[(seed / 8) % entries.size()];
    const size_t room = target.data.size() + 256;
    target.data.resize(room);
    target.data.resize(LLVMFuzzerMutate(target.data.data(), room - 256, room));
    const size_t packed = pack(entries, data, maxSize);
    return packed ? packed : LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = scratchDir() + "/input.xlsx";
    const std::string output = scratchDir() + "/output.xlsx";
    if (!writeFile(input, data, size)) {
        return 0;
    }
    std::remove(output.c_str());

    NorvennExcelFile excel;
    excel.StartServer();
    if (!excel.OpenWorkbook(input)) {
        return 0;
    }
    Paints paints;
    const int32_t sheets = sweep(excel, paints);
    if (!excel.SaveWorkbookAs(output)) {
        // A save may fail (a part too odd to rewrite, an entry the open never
        // read), but must say which part and why.
        if (excel.lastError().find("cannot write the workbook") != std::string::npos) {
            finding("a failed save names no cause", 0, 0, 0, excel.lastError());
        }
        return 0;
    }
    excel.CloseWorkbook(false);

    // What was opened and saved must open again, with the same worksheets.
    NorvennExcelFile again;
    if (const ExcelResult opened = again.OpenWorkbook(output); !opened || again.SheetCount() != sheets) {
        std::fprintf(stderr, "saved copy no longer opens like the original: %s\n", opened.message.c_str());
        abort();
    }
    compareCopy(input, output, paints);
    return 0;
}
