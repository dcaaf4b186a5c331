// Edited parts deflated chunk by chunk on several threads: the pieces must
// join into one raw deflate stream that inflates to exactly the text given,
// with its CRC and size, and saved workbooks must still read back.
#include "xlsx/ChunkedDeflate.h"
#include "tests/xlsx/EngineTestSupport.h"
#include "xlsx/Parallel.h"
#include "tests/support/Python.h"
#include "xlsx/Workbook.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace {

using namespace enginetest;
using xlsx::kDeflateChunkSize;

// Worksheet-like text with matches that reach across chunk boundaries, and
// some noise so that not everything compresses to nothing.
std::string sampleText(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        text += "<c r=\"A" + std::to_string(random() % 100000) + "\" t=\"s\"><v>" + std::to_string(random()) +
                "</v></c>";
    }
    text.resize(size);
    return text;
}

struct Inflated {
    bool ok = false;
    std::string text;
    std::string problem;
};

// zlib's own inflater, independent of the code under test: the stream must
// end with a final block exactly at its last byte.
Inflated inflateRaw(const std::string& data)
{
    Inflated result;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        result.problem = "inflateInit2";
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    char buffer[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        result.text.append(buffer, sizeof buffer - stream.avail_out);
    }
    if (status != Z_STREAM_END) {
        result.problem = "inflate stopped with " + std::to_string(status);
    } else if (stream.avail_in != 0) {
        result.problem = std::to_string(stream.avail_in) + " bytes after the final block";
    }
    result.ok = result.problem.empty();
    inflateEnd(&stream);
    return result;
}

uint32_t crcOf(const std::string& text)
{
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

void expectDeflatedTo(const xlsx::ZipArchive::Deflated& out, const std::string& text)
{
    const Inflated inflated = inflateRaw(out.data);
    EXPECT_TRUE(inflated.ok) << inflated.problem;
    EXPECT_TRUE(inflated.text == text) << "inflated " << inflated.text.size() << " bytes of " << text.size();
    EXPECT_EQ(out.crc, crcOf(text));
    EXPECT_EQ(out.size, text.size());
}

// Feeds text in pieces of the given size through one deflater and checks
// what comes out; the part then counts as done for the queue.
void deflateAndCheck(xlsx::DeflateQueue& queue, const std::string& text, size_t piece)
{
    xlsx::ChunkedDeflater deflater(queue);
    for (size_t at = 0; at < text.size(); at += piece) {
        deflater.add(std::string_view(text).substr(at, piece));
    }
    xlsx::ZipArchive::Deflated out;
    xlsx::Error error;
    const bool finished = deflater.finish(out, error);
    queue.producerDone();
    ASSERT_TRUE(finished) << error.toString();
    expectDeflatedTo(out, text);
}

// Sizes around the chunk boundary and several chunks; pieces as the sheet
// writer hands them over, from single bytes to more than a chunk at once.
TEST(EngineDeflate, ChunksJoinIntoOneStream)
{
    struct Case {
        const char* label;
        size_t size;
        size_t piece;
    };
    const Case kCases[] = {
        {"nothing", 0, 1},
        {"one byte", 1, 1},
        {"one byte short of a chunk", kDeflateChunkSize - 1, 4093},
        {"exactly one chunk", kDeflateChunkSize, 4093},
        {"one byte over a chunk", kDeflateChunkSize + 1, 4093},
        {"exactly two chunks, one piece", 2 * kDeflateChunkSize, 2 * kDeflateChunkSize},
        {"several chunks, large pieces", 3 * kDeflateChunkSize + 777, kDeflateChunkSize + 3},
        {"tiny pieces across a boundary", kDeflateChunkSize + 5000, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string text = sampleText(c.size, static_cast<uint32_t>(c.size));
        xlsx::DeflateQueue queue(1);
        deflateAndCheck(queue, text, c.piece);
    }
}

// Parts of very different sizes produced on all workers at once, each worker
// helping with the others' chunks once its own parts are done.
TEST(EngineDeflate, PartsSharingWorkersEachComeOutWhole)
{
    const size_t kSizes[] = {5 * kDeflateChunkSize / 2, 100, kDeflateChunkSize * 2 + 1, 0, kDeflateChunkSize};
    const size_t count = std::size(kSizes);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        texts.push_back(sampleText(kSizes[i], static_cast<uint32_t>(i)));
    }
    std::vector<xlsx::ZipArchive::Deflated> outs(count);
    std::vector<xlsx::Error> errors(count);
    xlsx::DeflateQueue queue(count);
    std::atomic<size_t> next{0};
    xlsx::runParallel(xlsx::kMaxWorkers, [&](size_t, size_t) {
        for (size_t i = next++; i < count; i = next++) {
            xlsx::ChunkedDeflater deflater(queue);
            for (size_t at = 0; at < texts[i].size(); at += 65536) {
                deflater.add(std::string_view(texts[i]).substr(at, 65536));
            }
            deflater.finish(outs[i], errors[i]);
            queue.producerDone();
        }
        queue.help();
    });
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        EXPECT_TRUE(errors[i].ok()) << errors[i].toString();
        expectDeflatedTo(outs[i], texts[i]);
    }
}

// A part abandoned half-way (its sheet failed to edit) leaves chunks queued
// that point into it: they must be settled before it goes, and the queue must
// still serve the next part.
TEST(EngineDeflate, AbandonedPartLeavesTheQueueUsable)
{
    xlsx::DeflateQueue queue(2);
    const std::string text = sampleText(4 * kDeflateChunkSize + 10, 7);
    {
        xlsx::ChunkedDeflater abandoned(queue);
        abandoned.add(text);
    }
    queue.producerDone();
    deflateAndCheck(queue, text, text.size());
}

// Saved for real: a sheet several chunks long, painted near its start, on
// chunk boundaries and at its end, beside two small sheets, read back by
// openpyxl with every value in place.
TEST(EngineDeflate, LargePaintedSheetReadsBackWhole)
{
    constexpr int32_t kRows = 32000;
    const auto rows = [](int32_t count) {
        std::string cells;
        for (int32_t row = 1; row <= count; ++row) {
            const std::string r = std::to_string(row);
            cells += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(row % 3) +
                     "</v></c><c r=\"B" + r + "\"><v>" + r + "</v></c></row>";
        }
        return cells;
    };
    const std::string big = rows(kRows);
    ASSERT_GT(big.size(), 2 * kDeflateChunkSize);
    ScratchDir dir;
    const fs::path in = dir / "in.xlsx";
    const fs::path out = dir / "out.xlsx";
    writeZip(in, bookParts({{"S", big, "", ""}, {"T", rows(50), "", ""}, {"U", rows(50), "", ""}},
                           {"10.0.0.1", "10.0.0.2", "host"}));
    xlsx::Error error;
    auto book = xlsx::Workbook::open(in.string(), &error);
    ASSERT_TRUE(book) << error.toString();
    std::vector<std::string> args = {
        "-c",
        "import sys, openpyxl\n"
        "path, rows, *painted = sys.argv[1:]\n"
        "book = openpyxl.load_workbook(path)\n"
        "s = book['S']\n"
        "want = {int(p.split('=')[0]): int(p.split('=')[1]) for p in painted}\n"
        "assert s.max_row == int(rows), s.max_row\n"
        "for row in range(1, int(rows) + 1):\n"
        "    a, b = s.cell(row, 1), s.cell(row, 2)\n"
        "    assert a.value == ['10.0.0.1', '10.0.0.2', 'host'][row % 3] and b.value == row, row\n"
        "    fill = a.fill.fgColor.indexed if a.fill.fill_type == 'solid' else None\n"
        "    assert fill == want.get(row), (row, fill)\n"
        "assert book['T'].cell(50, 2).fill.fgColor.indexed == 9 and book['U']['A1'].fill.fgColor.indexed == 10\n",
        out.string(), std::to_string(kRows)};
    const int32_t kPainted[] = {1, 2, 15000, 15001, 30000, kRows - 1, kRows};
    for (const int32_t row : kPainted) {
        ASSERT_TRUE(book->worksheet(0)->setFillColorIndex(row, 1, row % 2 ? 2 : 3).ok());
        args.push_back(std::to_string(row) + "=" + (row % 2 ? "9" : "10"));
    }
    ASSERT_TRUE(book->worksheet(1)->setFillColorIndex(50, 2, 2).ok());
    ASSERT_TRUE(book->worksheet(2)->setFillColorIndex(1, 1, 3).ok());
    error = book->saveAs(out.string());
    ASSERT_TRUE(error.ok()) << error.toString();
    const ProcessResult result = runPython(args);
    EXPECT_EQ(result.exitCode, 0) << result.describe();
}

}  // namespace
