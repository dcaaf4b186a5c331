// Cancelling: a raised flag ends an open or a save early with Cancelled,
// and a cancelled save leaves the target as it was and nothing else behind.
#include "tests/xlsx/EngineTestSupport.h"
#include "xlsx/Workbook.h"
#include "xlsx/Xml.h"
#include "xlsx/ZipArchive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;
using xlsx::ErrorCode;

constexpr int kRed = 3;

// Far more than any cancelled step may take, however loaded the machine:
// the figure that matters is that the call does not run to its end.
constexpr auto kPromptly = std::chrono::seconds(5);

// A million cells of short numbers, some 17 MB of sheet: seconds of
// reading under the sanitizers.
Parts manyCells()
{
    std::string rows;
    rows.reserve(18u << 20);
    for (int row = 1; row <= 100000; ++row) {
        rows += "<row r=\"" + std::to_string(row) + "\">";
        for (int column = 0; column < 10; ++column) {
            rows += "<c><v>1</v></c>";
        }
        rows += "</row>";
    }
    return bookParts({{"Big", rows, "", ""}}, {"10.0.0.1"});
}

// A few hundred cells and 24 MB of a comment in random letters: quick to
// read (a comment is passed over in one search), slow to save (a painted
// sheet is compressed again whole, and random text compresses slowly): a
// second or so under the sanitizers.
Parts muchText()
{
    std::string comment(24u << 20, ' ');
    uint32_t state = 12345;
    for (char& c : comment) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('a' + (state >> 16) % 26);
    }
    comment = "<!--" + comment + "-->";
    std::string rows;
    for (int row = 1; row <= 300; ++row) {
        rows += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) +
                "\" t=\"s\"><v>0</v></c></row>";
    }
    return bookParts({{"Text", rows, comment, ""}}, {"10.0.0.1"});
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<size_t>(fs::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Raises flag after delay on a thread of its own, or at once when delay is
// zero; joined when it goes.
class RaiseLater {
public:
    RaiseLater(std::atomic<bool>& flag, std::chrono::milliseconds delay)
    {
        if (delay.count() == 0) {
            flag = true;
            return;
        }
        m_thread = std::thread([&flag, delay] {
            std::this_thread::sleep_for(delay);
            flag = true;
        });
    }
    ~RaiseLater()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    RaiseLater(const RaiseLater&) = delete;
    RaiseLater& operator=(const RaiseLater&) = delete;

private:
    std::thread m_thread;
};

// A delay of 0 raises the flag before the call; 50 ms is a small part of
// the call's full length.
struct Case {
    const char* label;
    std::chrono::milliseconds delay;
};

// A million cell formats: seconds of parsing the style sheet whole under the
// sanitizers.
Parts manyFormats()
{
    std::string styles = "<styleSheet xmlns=\"" + std::string(kMainNs) + "\"><cellXfs>";
    for (int i = 0; i < 1000000; ++i) {
        styles += "<xf fillId=\"0\"/>";
    }
    return bookParts({{"S", "", "", ""}}, {}, styles + "</cellXfs></styleSheet>");
}

TEST(EngineCancel, RaisedFlagEndsAnOpen)
{
    struct OpenCase {
        Case raise;
        const char* file;
    };
    const OpenCase kCases[] = {
        {{"raised before the open", std::chrono::milliseconds(0)}, "cells.xlsx"},
        {{"raised while a large sheet is read", std::chrono::milliseconds(50)}, "cells.xlsx"},
        {{"raised while a large style sheet is read", std::chrono::milliseconds(50)}, "formats.xlsx"},
    };
    ScratchDir dir;
    writeZip(dir / "cells.xlsx", manyCells());
    writeZip(dir / "formats.xlsx", manyFormats());
    for (const OpenCase& c : kCases) {
        SCOPED_TRACE(c.raise.label);
        std::atomic<bool> cancel{false};
        xlsx::OpenOptions options;
        options.cancel = &cancel;
        xlsx::Error error;
        std::unique_ptr<xlsx::Workbook> book;
        const Clock::time_point start = Clock::now();
        {
            const RaiseLater raise(cancel, c.raise.delay);
            book = xlsx::Workbook::open((dir / c.file).string(), &error, options);
        }
        EXPECT_FALSE(book);
        EXPECT_EQ(error.code, ErrorCode::Cancelled) << error.toString();
        EXPECT_EQ(error.toString(), "cancelled");
        EXPECT_LT(Clock::now() - start, kPromptly);
    }
}

TEST(EngineCancel, RaisedFlagEndsASaveAndWritesNothing)
{
    ScratchDir dir;
    const fs::path in = dir / "text.xlsx";
    writeZip(in, muchText());
    const std::string original = fileBytes(in);
    std::atomic<bool> openFlag{false};
    xlsx::OpenOptions options;
    options.cancel = &openFlag;
    xlsx::Error error;
    const auto book = xlsx::Workbook::open(in.string(), &error, options);
    ASSERT_TRUE(book) << error.toString();
    for (int32_t row = 1; row <= 300; ++row) {
        ASSERT_TRUE(book->worksheet(0)->setFillColorIndex(row, 1, kRed).ok());
    }
    struct SaveCase {
        Case raise;
        fs::path target;
    };
    const SaveCase kCases[] = {
        {{"raised before the save", std::chrono::milliseconds(0)}, dir / "out.xlsx"},
        {{"raised while a large sheet is saved", std::chrono::milliseconds(50)}, dir / "out.xlsx"},
        {{"raised while the opened file itself is saved over", std::chrono::milliseconds(50)}, in},
    };
    for (const SaveCase& c : kCases) {
        SCOPED_TRACE(c.raise.label);
        std::atomic<bool> cancel{false};
        const Clock::time_point start = Clock::now();
        {
            const RaiseLater raise(cancel, c.raise.delay);
            error = book->saveAs(c.target.string(), {&cancel});
        }
        EXPECT_EQ(error.code, ErrorCode::Cancelled) << error.toString();
        EXPECT_EQ(error.toString(), "cancelled");
        EXPECT_LT(Clock::now() - start, kPromptly);
        // Nothing written: the folder holds the input alone, unchanged.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"text.xlsx"});
        EXPECT_TRUE(fileBytes(in) == original);
    }

    // The workbook is still whole, and the open's flag is not kept: with it
    // raised, a save without a flag succeeds and the copy opens.
    openFlag = true;
    error = book->saveAs((dir / "out.xlsx").string());
    ASSERT_TRUE(error.ok()) << error.toString();
    EXPECT_TRUE(xlsx::Workbook::open((dir / "out.xlsx").string(), &error)) << error.toString();
}

// The tree parser of the small parts stops on the flag too; a parse after
// a cancelled one is not affected by it.
TEST(EngineCancel, RaisedFlagStopsTheTreeParser)
{
    std::string text = "<r>";
    for (int i = 0; i < 100000; ++i) {
        text += "<e a=\"1\"/>";
    }
    text += "</r>";
    for (const bool raised : {true, false}) {
        SCOPED_TRACE(raised ? "raised" : "lowered");
        const std::atomic<bool> cancel{raised};
        xlsx::xml::Document doc;
        xlsx::Error error;
        EXPECT_EQ(xlsx::xml::parse(text, "part.xml", doc, error, &cancel), !raised);
        EXPECT_EQ(error.code, raised ? ErrorCode::Cancelled : ErrorCode::None) << error.toString();
        EXPECT_EQ(static_cast<bool>(doc.doc.document_element()), !raised);
    }
}

// The last stage of a save, the zip library copying entries into the new
// file, also stops on the flag, and the file is then left empty.
TEST(EngineCancel, RaisedFlagStopsTheZipWriter)
{
    ScratchDir dir;
    writeZip(dir / "in.xlsx", bookParts({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "", ""}}, {}));
    xlsx::Error error;
    const auto zip = xlsx::ZipArchive::open((dir / "in.xlsx").string(), error);
    ASSERT_TRUE(zip) << error.toString();
    for (const bool raised : {false, true}) {
        SCOPED_TRACE(raised ? "raised" : "lowered");
        const std::atomic<bool> cancel{raised};
        const fs::path out = dir / "out.xlsx";
        error = {};
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(zip->writeCopy(fd, {}, {}, error, &cancel), !raised);
        ::close(fd);
        EXPECT_EQ(error.code, raised ? ErrorCode::Cancelled : ErrorCode::None) << error.toString();
        EXPECT_EQ(fs::file_size(out) > 0, !raised);
        fs::remove(out);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.xlsx"});
    }
}

}  // namespace

// The untouched parts are copied from the opened file at the save: a file
// changed since the open, in place or by another file renamed over its name
// as editors save, is refused and nothing is written.
TEST(EngineSave, AWorkbookChangedSinceItsOpenIsNotSaved)
{
    struct Case {
        const char* change;
        std::function<void(const fs::path& book, const fs::path& other)> apply;
    };
    const Case kCases[] = {
        {"rewritten in place",
         [](const fs::path& book, const fs::path& other) {
             fs::copy_file(other, book, fs::copy_options::overwrite_existing);
         }},
        {"replaced by a rename", [](const fs::path& book, const fs::path& other) { fs::rename(other, book); }},
        {"removed", [](const fs::path& book, const fs::path&) { fs::remove(book); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.change);
        ScratchDir dir;
        const fs::path book = dir / "hosts.xlsx";
        const fs::path other = dir / "other.xlsx";
        const fs::path dated = dir / "hosts-20261215.xlsx";
        writeZip(book, bookParts({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "", ""}}, {}));
        writeZip(other, bookParts({{"T", "<row r=\"1\"><c r=\"B2\"><v>22</v></c></row>", "", ""}}, {}));
        std::ofstream(dated) << "an earlier result";
        xlsx::Error error;
        const auto workbook = xlsx::Workbook::open(book.string(), &error);
        ASSERT_TRUE(workbook) << error.toString();
        ASSERT_TRUE(workbook->worksheet(0)->setFillColorIndex(1, 1, 3).ok());
        c.apply(book, other);
        error = workbook->saveAs(dated.string());
        EXPECT_EQ(error.code, ErrorCode::SourceChanged) << error.toString();
        std::ifstream in(dated);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier result");
    }
}
