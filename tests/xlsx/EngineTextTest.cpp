// The textual forms the engine decodes and the raw-text scanning its writer
// relies on.
#include "xlsx/Package.h"
#include "xlsx/PullReader.h"
#include "xlsx/Splice.h"
#include "xlsx/Values.h"
#include "xlsx/Xml.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace {

using xlsx::RefStatus;

// Each Ok case is also written back with cellReference and must equal the input in upper case, so
// parsing accepts lower-case letters and writing gives capitals. Columns are letters in bijective
// base 26: Z is 26, AA is 27, ZZ is 26 × 26 + 26 = 702, and AAA is 703. XFD is 24 × 676 + 6 × 26 +
// 4 = 16384, the last column, and 1048576 is the last row.
TEST(EngineText, CellReferences)
{
    struct Case {
        const char* text;
        RefStatus status;
        int32_t row;
        int32_t column;
    };
    // Well-formed references outside the grid give OutOfGrid rather than Malformed; this includes
    // row 0 and letter or digit runs long enough to overflow. A leading digit, no row, a dollar
    // sign, a trailing space or a sign gives Malformed. row and column are compared only for Ok,
    // so their values after a failure are not fixed by this test.
    const Case kCases[] = {
        {"A1", RefStatus::Ok, 1, 1},
        {"b3", RefStatus::Ok, 3, 2},
        {"Z9", RefStatus::Ok, 9, 26},
        {"AA10", RefStatus::Ok, 10, 27},
        {"ZZ9", RefStatus::Ok, 9, 702},
        {"AAA1", RefStatus::Ok, 1, 703},
        {"XFD1048576", RefStatus::Ok, 1048576, 16384},
        {"XFE1", RefStatus::OutOfGrid, 0, 0},
        {"A1048577", RefStatus::OutOfGrid, 0, 0},
        {"A0", RefStatus::OutOfGrid, 0, 0},
        {"A99999999999999999999", RefStatus::OutOfGrid, 0, 0},
        {"ZZZZZZZZZZZZ1", RefStatus::OutOfGrid, 0, 0},
        {"1A", RefStatus::Malformed, 0, 0},
        {"A", RefStatus::Malformed, 0, 0},
        {"", RefStatus::Malformed, 0, 0},
        {"$A$1", RefStatus::Malformed, 0, 0},
        {"A1 ", RefStatus::Malformed, 0, 0},
        {"A-1", RefStatus::Malformed, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        int32_t row = 0;
        int32_t column = 0;
        EXPECT_EQ(xlsx::parseCellRef(c.text, row, column), c.status);
        if (c.status == RefStatus::Ok) {
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(column, c.column);
            EXPECT_EQ(xlsx::cellReference(row, column), [&] {
                std::string upper = c.text;
                for (char& ch : upper) {
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                }
                return upper;
            }());
        }
    }
}

// parseNumber accepts surrounding spaces, a leading plus and an exponent. It rejects a comma
// decimal, inf, nan, hexadecimal, a doubled sign, and 1e999, which overflows a double.
TEST(EngineText, NumbersAndIndices)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case kNumbers[] = {
        {"3.7", true, 3.7},    {" 42 ", true, 42},  {"-0.5", true, -0.5}, {"1.5E+3", true, 1500}, {"+2", true, 2},
        {"1e-3", true, 0.001}, {"", false, 0},      {"abc", false, 0},    {"1,5", false, 0},      {"inf", false, 0},
        {"nan", false, 0},     {"1e999", false, 0}, {"++1", false, 0},    {"0x10", false, 0},
    };
    for (const Case& c : kNumbers) {
        SCOPED_TRACE(c.text);
        double value = 0;
        EXPECT_EQ(xlsx::parseNumber(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
    // parseIndex reads an unsigned 32-bit value: 4294967295 is the largest accepted and one more
    // fails. A sign, a fraction or empty text also fails, while surrounding spaces pass. The
    // expected value is kept as a double, which holds every such integer exactly, and cast back
    // for the comparison.
    const Case kIndices[] = {
        {"0", true, 0},           {" 7 ", true, 7}, {"4294967295", true, 4294967295.0},
        {"4294967296", false, 0}, {"-1", false, 0}, {"1.0", false, 0},
        {"", false, 0},           {"+1", false, 0},
    };
    for (const Case& c : kIndices) {
        SCOPED_TRACE(c.text);
        uint32_t value = 0;
        EXPECT_EQ(xlsx::parseIndex(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, static_cast<uint32_t>(c.value));
        }
    }
}

// Serials count whole days, so 1900-03-01 lands on 61, and the skipped date 1900-02-29 is refused
// as input. The time of day adds seconds / 86400, so 12:00 adds 0.5, and a bare time gives only
// that fraction.
TEST(EngineText, IsoDatesBecomeSerialNumbers)
{
    struct Case {
        const char* text;
        bool date1904;
        bool ok;
        double serial;
    };
    // The zone designator is not applied: 18:00+08:00 gives 0.75 of a day, and 06:00:00.5Z gives
    // 0.25 plus half a second, the clock time as written. Month and day need two digits, 24:00:00
    // is refused, and dates before each system's first day fail. In the 1904 system, 1904-01-01 is
    // serial 0, and 2024-01-15 is 1462 less than in the 1900 system.
    const Case kCases[] = {
        // 1900 date system, with its phantom 29 February 1900 (serial 60).
        {"1900-01-01", false, true, 1},
        {"1900-02-28", false, true, 59},
        {"1900-03-01", false, true, 61},
        {"2024-01-15", false, true, 45306},
        {"2024-01-15T12:00:00", false, true, 45306.5},
        {"2024-01-15T06:00:00.5Z", false, true, 45306.25 + 0.5 / 86400},
        {"2024-01-15T18:00+08:00", false, true, 45306.75},
        {"12:00:00", false, true, 0.5},
        {"1899-12-31", false, false, 0},
        {"1900-02-29", false, false, 0},
        {"2023-02-29", false, false, 0},
        {"2024-13-01", false, false, 0},
        {"2024-01-15T24:00:00", false, false, 0},
        {"2024-1-15", false, false, 0},
        {"15.01.2024", false, false, 0},
        {"", false, false, 0},
        // 1904 date system.
        {"1904-01-01", true, true, 0},
        {"2024-01-15", true, true, 45306 - 1462},
        {"1903-12-31", true, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // Starting from -1 means a call that returns true without writing serial cannot match any
        // expected value here, since none is -1.
        double serial = -1;
        EXPECT_EQ(xlsx::isoDateToSerial(c.text, c.date1904, serial), c.ok);
        if (c.ok) {
            EXPECT_NEAR(serial, c.serial, 1e-9);
        }
    }
}

// Each _xHHHH_ escape stands for one UTF-16 code unit written out as UTF-8. _x005F_ is an escaped
// underscore, so _x005F_x000D_ leaves the literal _x000D_ rather than decoding a second time. A
// surrogate pair joins into one four-byte sequence, and a lone high surrogate becomes a fixed
// three-byte sequence. Escapes with a non-hex digit or no closing underscore stay as written.
TEST(EngineText, EscapedCharactersAreDecoded)
{
    struct Case {
        const char* text;
        std::string expected;
    };
    // The _x0000_ case is built with an explicit length of 5 because a NUL inside a plain literal
    // would end the string there; the decoder must keep the NUL byte.
    const Case kCases[] = {
        {"plain", "plain"},
        {"a_x000D_b", "a\rb"},
        {"_x0000_tail", std::string("\0tail", 5)},
        {"_x005F_x000D_", "_x000D_"},
        {"_x4E2D_", "\xE4\xB8\xAD"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
        {"_xD83D_x", "\xEF\xBF\xBDx"},
        {"_x12G4_", "_x12G4_"},
        {"_x12", "_x12"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xlsx::unescapeXstring(c.text), c.expected);
    }
}

// An empty source means the package root, and a target starting with / is taken from the root
// rather than the source's folder. Single dots and empty segments are dropped, .. climbs one
// folder, and a #fragment is cut off. Climbing above the root gives no value.
TEST(EngineText, RelationshipTargetsResolveAgainstTheirSource)
{
    struct Case {
        const char* source;
        const char* target;
        const char* expected;  // null: leaves the package
    };
    const Case kCases[] = {
        {"", "xl/workbook.xml", "xl/workbook.xml"},
        {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "../data/./s.xml", "data/s.xml"},
        {"wb/book.xml", "sheets//one.xml#frag", "wb/sheets/one.xml"},
        {"xl/workbook.xml", "../../evil.xml", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        const auto resolved = xlsx::resolveTarget(c.source, c.target);
        ASSERT_EQ(resolved.has_value(), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(*resolved, c.expected);
        }
    }
    // The relationships part sits in a _rels folder beside its source, with .rels appended to the
    // name; the root's part is _rels/.rels.
    EXPECT_EQ(xlsx::relationshipsPartOf(""), "_rels/.rels");
    EXPECT_EQ(xlsx::relationshipsPartOf("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
    // %20 is decoded, while %zz, not a valid escape, is kept as written.
    EXPECT_EQ(xlsx::percentDecode("sheet%201%zz.xml"), "sheet 1%zz.xml");
}

// parse returns true exactly for the None cases, and error.code is checked too, so each failure
// must carry its specific code. A UTF-8 byte order mark is accepted, and any DOCTYPE is refused,
// with or without an internal subset. A declared encoding other than UTF-8 is Unsupported, and
// empty or rootless text is MalformedXml.
TEST(EngineText, XmlParsingRefusesDtdsAndForeignEncodings)
{
    struct Case {
        std::string text;
        xlsx::ErrorCode code;
    };
    // The 10-byte case is built with an explicit length because it contains NUL bytes.
    const Case kCases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", xlsx::ErrorCode::None},
        {"\xEF\xBB\xBF<a>x</a>", xlsx::ErrorCode::None},
        {"<!DOCTYPE a><a/>", xlsx::ErrorCode::ForbiddenDtd},
        {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", xlsx::ErrorCode::ForbiddenDtd},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", xlsx::ErrorCode::Unsupported},
        {std::string("\xFF\xFE<\0a\0/\0>\0", 10), xlsx::ErrorCode::Unsupported},
        {"<a><b></a>", xlsx::ErrorCode::MalformedXml},
        {"", xlsx::ErrorCode::MalformedXml},
        {"just text", xlsx::ErrorCode::MalformedXml},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        xlsx::xml::Document doc;
        xlsx::Error error;
        EXPECT_EQ(xlsx::xml::parse(c.text, "part.xml", doc, error), c.code == xlsx::ErrorCode::None);
        EXPECT_EQ(error.code, c.code) << error.toString();
    }
}

// The streaming reader of the large parts holds them to the same rules.
TEST(EngineText, StreamingReaderChecksWellFormedness)
{
    struct Case {
        std::string text;
        xlsx::ErrorCode code;
        std::string texts;  // decoded character data of the elements, joined by '|'
    };
    // In the first case, comments, processing instructions and the newlines outside the root yield
    // no text, and the entity and character references decode into a single text run. CDATA comes
    // as its own token, and the \r\n and lone \r in the text after it become \n. Prefixed names
    // and whitespace before > in an end tag are accepted.
    const Case kCases[] = {
        {"<?xml version=\"1.0\"?>\n<!-- c --><a x='1' y=\"&lt;\"><b>t&amp;&#x4E2D;&#65;</b><c/><?pi?></a>\n",
         xlsx::ErrorCode::None,
         "t&\xE4\xB8\xAD"
         "A"},
        {"<a><![CDATA[<raw&>]]>x\r\ny\rz</a>", xlsx::ErrorCode::None, "<raw&>|x\ny\nz"},
        {"\xEF\xBB\xBF<p:a xmlns:p=\"u\"><p:b/></p:a>", xlsx::ErrorCode::None, ""},
        {"<!DOCTYPE a><a/>", xlsx::ErrorCode::ForbiddenDtd, ""},
        {"<a><b></a></b>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a/><b/>", xlsx::ErrorCode::MalformedXml, ""},
        {"text<a/>", xlsx::ErrorCode::MalformedXml, ""},
        {"", xlsx::ErrorCode::MalformedXml, ""},
        {"<a x=1/>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a x='1' x='2'/>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a x='<'/>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a>&unknown;</a>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a>&#0;</a>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a>&#xD800;</a>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a><!-- open</a>", xlsx::ErrorCode::MalformedXml, ""},
        {"<1a/>", xlsx::ErrorCode::MalformedXml, ""},
        {"<a></a >", xlsx::ErrorCode::None, ""},
    };
    // The loop stops on Done or Failed; a reader failure leaves its error in reader.error(), which
    // is compared after the loop.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        xlsx::xml::PullReader reader(c.text, "part.xml");
        std::string texts;
        xlsx::xml::PullReader::Token token;
        while ((token = reader.next()) != xlsx::xml::PullReader::Token::Done &&
               token != xlsx::xml::PullReader::Token::Failed) {
            if (token == xlsx::xml::PullReader::Token::Text) {
                std::string decoded;
                // CDATA content has no references, so it is used verbatim. Other text goes through
                // appendText, which decodes references and returns false for an unknown entity,
                // &#0; or a surrogate code point.
                if (reader.isCData()) {
                    decoded = std::string(reader.rawText());
                } else if (!xlsx::xml::appendText(reader.rawText(), decoded)) {
                    // Text is taken raw from the reader, so a bad reference is turned into a
                    // reader failure here. The &unknown;, &#0; and &#xD800; cases get their
                    // MalformedXml code through this call.
                    reader.fail(xlsx::ErrorCode::MalformedXml, "bad reference", reader.offset());
                    break;
                }
                // Runs are joined with | only between them, so a single run has no separator.
                texts += (texts.empty() ? "" : "|") + decoded;
            }
        }
        EXPECT_EQ(reader.error().code, c.code) << reader.error().toString();
        if (c.code == xlsx::ErrorCode::None) {
            EXPECT_EQ(texts, c.texts);
        }
    }
}

// Builds space-separated attributes named name plus a counter, running from from to from + count -
// 1, each valued with its own number; attributeList(2, "b", 5) gives " b5='5' b6='6'".
std::string attributeList(size_t count, const std::string& name = "a", size_t from = 0)
{
    std::string text;
    for (size_t i = from; i < from + count; ++i) {
        text += " " + name + std::to_string(i) + "='" + std::to_string(i) + "'";
    }
    return text;
}

// Past a few attributes on one element the reader looks names up instead of
// comparing each with all the others; what it finds must not change.
TEST(EngineText, DuplicateAttributesAreFoundAmongMany)
{
    struct Case {
        const char* label;
        std::string text;
        bool duplicate;
    };
    // The child elements reuse names already on their parent, such as a3 and a20, or a10 to a29.
    // This is legal because duplicates count only within one tag, and these cases fail if lookup
    // state from an earlier large tag carries over. A namespace declaration repeated on one
    // element counts as a duplicate attribute too.
    const Case kCases[] = {
        {"a few, distinct", "<r" + attributeList(3) + "/>", false},
        {"many, distinct", "<r" + attributeList(40) + "/>", false},
        {"many, the last repeats an early one", "<r" + attributeList(40) + " a3='x'/>", true},
        {"many, both among the later ones", "<r" + attributeList(20) + attributeList(20, "b") + " b17='x'/>", true},
        {"the first looked up repeats the last scanned", "<r" + attributeList(16) + " a15='x'/>", true},
        {"many, a namespace declared twice",
         "<r" + attributeList(20) + " xmlns:p='u'" + attributeList(5, "b") + " xmlns:p='u'/>", true},
        {"a small tag after a large one starts afresh", "<r" + attributeList(40) + "><c a3='1' a20='2'/></r>", false},
        {"a second large tag starts afresh", "<r" + attributeList(40) + "><c" + attributeList(20, "a", 10) + "/></r>",
         false},
        {"a repeat in a small tag after a large one", "<r" + attributeList(40) + "><c x='1' x='2'/></r>", true},
        {"a repeat in a second large tag",
         "<r" + attributeList(40) + "><c" + attributeList(20, "a", 10) + " a29='x'/></r>", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        xlsx::xml::PullReader reader(c.text, "part.xml");
        xlsx::xml::PullReader::Token token;
        // The loop body is empty: every token is read until the end or the first failure, and only
        // the reader's final error is examined.
        while ((token = reader.next()) != xlsx::xml::PullReader::Token::Done &&
               token != xlsx::xml::PullReader::Token::Failed) {
        }
        EXPECT_EQ(reader.error().code, c.duplicate ? xlsx::ErrorCode::MalformedXml : xlsx::ErrorCode::None)
            << reader.error().toString();
        if (c.duplicate) {
            // The message is checked as well, so some other well-formedness fault in these texts
            // would not pass as a duplicate.
            EXPECT_NE(reader.error().message.find("duplicate attribute"), std::string::npos);
        }
    }
}

// Both readers resolve every element's namespace alike, whether a few
// declarations are in scope or many, declared on one element or nested, and
// shadowed or not.
TEST(EngineText, NamespacesResolveWithManyDeclarationsInScope)
{
    // Declares prefixes p0 to p39, bound to u0 to u39, as attributes for a single element.
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += " xmlns:p" + std::to_string(i) + "='u" + std::to_string(i) + "'";
    }
    std::string nested;
    std::string nestedEnd;
    std::string nestedNames;
    // Level i opens element pi:n, binds pi to ni from level 1 on, and rebinds p0 to zi. At the
    // innermost level p0 therefore means z11 and every pi means ni. An element's own declarations
    // apply to its name, so level 0 resolves to z0. nestedEnd is built back to front so the
    // closings mirror the openings.
    for (int i = 0; i < 12; ++i) {
        nested += "<p" + std::to_string(i) + ":n" +
                  (i == 0 ? std::string() : " xmlns:p" + std::to_string(i) + "='n" + std::to_string(i) + "'") +
                  " xmlns:p0='z" + std::to_string(i) + "'>";
        nestedEnd = "</p" + std::to_string(i) + ":n>" + nestedEnd;
        nestedNames += " p" + std::to_string(i) + ":n=" + (i == 0 ? "z0" : "n" + std::to_string(i));
    }
    struct Case {
        const char* label;
        std::string text;
        std::string names;  // name=uri of each element in document order
    };
    // An unknown prefix such as q resolves to an empty URI rather than failing. xmlns='' clears
    // the default namespace for g while leaving p5 at u5. After the nested block closes, p0 and
    // p11 are no longer declared, so p0:w and p11:v get empty URIs.
    const Case kCases[] = {
        {"a few", "<a xmlns='m' xmlns:p0='u0'><p0:b/><c/><q:d/></a>", " a=m p0:b=u0 c=m q:d="},
        {"many on the root, the default first", "<a xmlns='m'" + many + "><p39:b/><p0:c/><d/><q:e/></a>",
         " a=m p39:b=u39 p0:c=u0 d=m q:e="},
        {"many on the root, the default last", "<a" + many + " xmlns='m'><p20:b/><d/></a>", " a=m p20:b=u20 d=m"},
        {"shadowed for a while",
         "<a xmlns='m'" + many +
             "><p5:b xmlns:p5='inner' xmlns='other'><p5:c/><d/></p5:b><p5:e/><f/><g xmlns=''><p5:h/></g></a>",
         " a=m p5:b=inner p5:c=inner d=other p5:e=u5 f=m g= p5:h=u5"},
        {"nested one declaration deeper each",
         "<a xmlns='m'>" + nested + "<p0:x/><p11:y/><z/>" + nestedEnd + "<p0:w/><p11:v/></a>",
         " a=m" + nestedNames + " p0:x=z11 p11:y=n11 z=m p0:w= p11:v="},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string pulled;
        xlsx::xml::PullReader reader(c.text, "part.xml");
        xlsx::xml::PullReader::Token token;
        while ((token = reader.next()) != xlsx::xml::PullReader::Token::Done &&
               token != xlsx::xml::PullReader::Token::Failed) {
            // Only start tags are recorded, in document order; each self-closing element appears
            // once, matching the single node the tree walk visits.
            if (token == xlsx::xml::PullReader::Token::Start) {
                pulled += " " + std::string(reader.name()) + "=" + std::string(reader.namespaceUri());
            }
        }
        EXPECT_TRUE(reader.error().ok()) << reader.error().toString();
        EXPECT_EQ(pulled, c.names);

        xlsx::xml::Document doc;
        xlsx::Error error;
        ASSERT_TRUE(xlsx::xml::parse(c.text, "part.xml", doc, error)) << error.toString();
        std::string tree;
        // std::function lets the lambda call itself. It visits element nodes depth-first in
        // document order, the same order in which the pull reader reports start tags.
        const std::function<void(const pugi::xml_node&)> visit = [&](const pugi::xml_node& node) {
            tree += " " + std::string(node.name()) + "=" + std::string(xlsx::xml::namespaceOf(doc, node));
            for (const pugi::xml_node& child : node.children()) {
                if (child.type() == pugi::node_element) {
                    visit(child);
                }
            }
        };
        visit(doc.doc.document_element());
        EXPECT_EQ(tree, c.names);
    }
}

TEST(EngineText, ElementBoundariesAreFoundInRawText)
{
    // Markup-like text inside comments, CDATA, PIs and attribute values must
    // not be taken for tags.
    const std::string text = "<r><a x=\"/>\" y='>'><!-- </a> --><![CDATA[</a>]]><?pi </a>?><b/><a>t</a></a  ><c/></r>";
    const size_t a = text.find("<a");
    // endOfElement counts the nested <a>t</a> and skips the decoys, so it returns the offset just
    // past </a  >, where <c/> begins.
    const size_t end = xlsx::xml::endOfElement(text, a);
    EXPECT_EQ(text.substr(end, 4), "<c/>");
    // closingTagStart is the offset of the matching end tag's <, and the whitespace before that
    // tag's > belongs to the tag.
    EXPECT_EQ(text.substr(xlsx::xml::closingTagStart(text, a), 6), "</a  >");
    // endOfStartTag is just past the start tag's own >, ignoring the > and /> inside the quoted
    // values.
    EXPECT_EQ(text.substr(xlsx::xml::endOfStartTag(text, a), 4), "<!--");
    EXPECT_TRUE(xlsx::xml::isSelfClosing(text, text.find("<c/>")));
    EXPECT_FALSE(xlsx::xml::isSelfClosing(text, a));
    const auto y = xlsx::xml::findAttribute(text, a, "y");
    ASSERT_TRUE(y.has_value());
    // The value span excludes the quotes, whichever kind is used.
    EXPECT_EQ(text.substr(y->valueStart, y->valueEnd - y->valueStart), ">");
    EXPECT_FALSE(xlsx::xml::findAttribute(text, a, "z").has_value());
    // Names are matched whole, so asking for x= finds nothing even though x= appears in the tag.
    EXPECT_FALSE(xlsx::xml::findAttribute(text, a, "x=").has_value());
}

// Each edit is recorded against offsets in the original text, and apply writes the combined result
// into out in one pass. Appending to a self-closing element turns it into a start tag, keeping its
// spacing, followed by the new content and an end tag with the same prefixed name. setAttribute
// keeps an existing value's quotes; a new attribute is written last, in double quotes, with its
// value escaped.
TEST(EngineText, EditsSpliceIntoTheOriginal)
{
    struct Case {
        const char* label;
        std::string original;
        std::function<bool(xlsx::EditList&, const std::string&)> edit;
        std::string expected;
    };
    const Case kCases[] = {
        {"append to open element", "<l n='1'><i/></l>",
         [](xlsx::EditList& e, const std::string& t) { return e.appendChildren(t, 0, "<i/>"); },
         "<l n='1'><i/><i/></l>"},
        {"append opens an empty element", "<p:l  />",
         [](xlsx::EditList& e, const std::string& t) { return e.appendChildren(t, 0, "<p:i/>"); },
         "<p:l  ><p:i/></p:l>"},
        {"prepend", "<l><i/></l>",
         [](xlsx::EditList& e, const std::string& t) { return e.prependChildren(t, 0, "<j/>"); }, "<l><j/><i/></l>"},
        {"replace attribute keeps its quotes", "<l count='2' b=\"x\"/>",
         [](xlsx::EditList& e, const std::string& t) { return e.setAttribute(t, 0, "count", "3"); },
         "<l count='3' b=\"x\"/>"},
        {"new attribute goes last", "<l a=\"1\">x</l>",
         [](xlsx::EditList& e, const std::string& t) { return e.setAttribute(t, 0, "b", "<&\""); },
         "<l a=\"1\" b=\"&lt;&amp;&quot;\">x</l>"},
        {"same offset keeps order", "<l></l>",
         [](xlsx::EditList& e, const std::string& t) {
             // Edits at the same offset come out in the order they were added.
             return e.appendChildren(t, 0, "<one/>") && e.appendChildren(t, 0, "<two/>");
         },
         "<l><one/><two/></l>"},
        // Opened once, however many additions: two openings would overlap.
        {"two additions to one empty element", "<l/>",
         [](xlsx::EditList& e, const std::string& t) {
             return e.appendChildren(t, 0, "<one/>") && e.appendChildren(t, 0, "<two/>");
         },
         "<l><one/><two/></l>"},
        {"an attribute and content for one empty element", "<l/>",
         [](xlsx::EditList& e, const std::string& t) {
             // The attribute goes into the start tag ahead of the opening, giving <l n="1">
             // followed by both children and a single end tag.
             return e.setAttribute(t, 0, "n", "1") && e.appendChildren(t, 0, "<one/>") &&
                    e.appendChildren(t, 0, "<two/>");
         },
         "<l n=\"1\"><one/><two/></l>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        xlsx::EditList edits;
        ASSERT_TRUE(c.edit(edits, c.original));
        std::string out;
        ASSERT_TRUE(edits.apply(c.original, out));
        EXPECT_EQ(out, c.expected);
    }
    xlsx::EditList overlapping;
    overlapping.replace(0, 3, "x");
    overlapping.replace(1, 1, "y");
    std::string out;
    // The second replacement starts inside the range of the first, so apply builds no result and
    // returns false.
    EXPECT_FALSE(overlapping.apply("abcd", out));
}

}  // namespace
