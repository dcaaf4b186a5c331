// libFuzzer target: open a workbook, read its cells as a sweep does, paint
// the text cells, save, and open the saved copy again. Any crash, sanitizer
// report, or a saved copy that no longer opens is a finding.
//
// Most random byte changes break a zip's checksums and never reach the XML,
// so the custom mutator below unpacks a zip input, mutates one entry and
// packs it again; inputs that are not zips are mutated as plain bytes.
//
// Build and run with tests/fuzz/run_fuzz.sh.

#include "sheet/NorvennExcelFile.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Bounds that keep one input fast; the engine's own limits are not changed.
constexpr int32_t kMaxSheets = 8;
constexpr size_t kMaxCellsPerSheet = 4096;

// VELMORA_FUZZ_SCRATCH names a folder for the input and output files (the
// runner makes one and removes it after); without it a fresh one is made.
const std::string& scratchDir()
{
    static const std::string dir = [] {
        if (const char* given = std::getenv("VELMORA_FUZZ_SCRATCH")) {
            return std::string(given);
        }
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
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

// Reads and paints like the sweep; returns the number of worksheets seen.
int32_t sweep(NorvennExcelFile& excel)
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
            const std::string text = excel.CellText(row, column);
            if (text.size() % 2) {
                excel.MarkCellReachable(row, column);
            } else {
                excel.MarkCellUnreachable(row, column);
            }
        }
    }
    return sheets;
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
    const int32_t sheets = sweep(excel);
    if (!excel.SaveWorkbookAs(output)) {
        return 0;  // a save may fail (a part too odd to rewrite), but must say so
    }
    excel.CloseWorkbook(false);

    // What was opened and saved must open again, with the same worksheets.
    NorvennExcelFile again;
    if (const ExcelResult opened = again.OpenWorkbook(output); !opened || again.SheetCount() != sheets) {
        std::fprintf(stderr, "saved copy no longer opens like the original: %s\n", opened.message.c_str());
        abort();
    }
    return 0;
}
