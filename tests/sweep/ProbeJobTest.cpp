/*
 * Checks that cutCellText keeps at most kMaxJobTextBytes bytes, 1023 in these cases, and never
 * splits a UTF-8 character. A multi-byte character that crosses the limit is dropped whole.
 */
#include "sweep/ProbeJob.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(CutCellText, LongTextIsCutAtACharacterBoundary)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t copied;
    };
    const std::string han = "\xe4\xb8\xbb";  // three bytes
    // For example, 1021 'a' plus a three-byte character is 1024 bytes. The character would end one
    // byte past 1023, so the cut stops at 1021.
    const Case kCases[] = {
        {"short", "10.0.0.1", 8},
        {"exactly full", std::string(1023, 'a'), 1023},
        {"one too long", std::string(1024, 'a'), 1023},
        {"three-byte character ends at the limit", std::string(1020, 'a') + han + "b", 1023},
        {"three-byte character straddles the limit", std::string(1021, 'a') + han, 1021},
        {"four-byte character straddles the limit", std::string(1022, 'a') + "\xf0\x9f\x98\x80", 1022},
        {"empty", "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string cut = cutCellText(c.text, kMaxJobTextBytes);
        EXPECT_EQ(cut.size(), c.copied);
        // Comparing the text as well as the size shows the result is the input's own prefix.
        EXPECT_EQ(cut, c.text.substr(0, c.copied));
    }
}

}  // namespace
