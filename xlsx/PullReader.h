#pragma once

#include "xlsx/Types.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A forward-only XML reader for the large parts (worksheets, shared
// strings): one pass over the inflated text, no tree, positions given as byte
// offsets. It checks well-formedness as it goes (tags match, attributes and
// references are well formed, one root) and refuses a DTD, like xml::parse.
namespace xlsx::xml {

// Equality of short strings without a library call per comparison: element
// and attribute names are compared millions of times in a large sheet.
inline bool same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

inline bool startsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.size() >= at + prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// XML's white space: the four characters the grammar's S production allows.
inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text's encoding must be UTF-8 (see xml::parse for why).
bool checkEncoding(std::string_view text, const std::string& partName, Error& error);

// Appends raw character data to out with references decoded and line ends
// normalised; false on a malformed reference.
bool appendText(std::string_view raw, std::string& out);
// An attribute value with references decoded and white space normalised.
bool decodeAttribute(std::string_view raw, std::string& out);

class PullReader {
public:
    enum class Token { Start, End, Text, Done, Failed };

    struct Attribute {
        std::string_view name;
        std::string_view raw;  // undecoded value
    };

    // A raised cancel flag fails the reading with ErrorCode::Cancelled.
    PullReader(std::string_view text, std::string partName, const std::atomic<bool>* cancel = nullptr);

    Token next();
    // Consumes the rest of the element just started (its End included).
    bool skipElement();

    // Start and End: the qualified name and the offset of '<'.
    std::string_view name() const { return m_name; }
    std::string_view localName() const;
    std::string_view namespaceUri() const;
    size_t offset() const { return m_offset; }
    // Elements open, the current one included.
    size_t depth() const { return m_stack.size(); }
    // Start: undecoded value of an attribute, or null when absent.
    const std::string_view* attribute(std::string_view name) const;
    const std::vector<Attribute>& attributes() const { return m_attributes; }
    // Text: raw character data; CDATA needs no decoding.
    std::string_view rawText() const { return m_text; }
    bool isCData() const { return m_cdata; }
    // Collects the element's character data up to its End (child elements'
    // text included), decoded.
    bool readText(std::string& out);

    // The two shapes nearly every stored cell has, written without spaces:
    // <v>raw</v> or <is><t>raw</t></is> (children named with the cell's own
    // prefix). Right after the cell's Start, readSimpleContent() takes such
    // content and the cell's End in one step; for anything else it returns
    // false, consumes nothing, and the cell is read token by token.
    struct SimpleContent {
        std::string_view raw;  // undecoded character data
        bool inlineString = false;
    };
    bool readSimpleContent(SimpleContent& out);

    const Error& error() const { return m_error; }
    Token fail(ErrorCode code, const std::string& message, size_t offset);

private:
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
        size_t depth;
        size_t shadowed;  // index of the binding of the same prefix this one hides, or kNoBinding
    };
    static constexpr size_t kNoBinding = static_cast<size_t>(-1);
    // Whether the caller has asked to stop, looked at once per stretch of
    // text read (one comparison per token otherwise); when so, the reader
    // fails with the error that says it.
    bool stopRequested(size_t pos) { return pos >= m_nextCancelCheck && lookAtCancelFlag(pos); }
    bool lookAtCancelFlag(size_t pos);
    bool parseStartTag();
    bool isDuplicateAmongMany(std::string_view name);
    bool bind(const Attribute& attribute, size_t depth);
    void unbindDeeperThan(size_t depth);
    Token readMarkup();
    Token endOfText();
    std::optional<Token> readCharacterData();
    Token readEndTag();
    bool finishElement(std::string* text);
    bool parseName(size_t& pos, std::string_view& name);

    std::string_view m_data;
    std::string m_partName;
    size_t m_pos = 0;
    size_t m_offset = 0;
    std::string_view m_name;
    std::string_view m_text;
    bool m_cdata = false;
    bool m_pendingEnd = false;
    bool m_seenRoot = false;
    std::vector<std::string_view> m_stack;
    std::vector<Attribute> m_attributes;
    // The names of the current start tag's attributes, once it has more than
    // a few (see isDuplicate).
    std::set<std::string_view> m_attributeNames;
    std::vector<Binding> m_bindings;
    // Index in m_bindings of the innermost binding of each prefix in scope.
    std::map<std::string_view, size_t> m_innermost;
    std::deque<std::string> m_decodedUris;  // bindings whose value needed decoding
    const std::atomic<bool>* m_cancel = nullptr;
    size_t m_nextCancelCheck = 0;  // where the flag is looked at next; never without one
    Error m_error;
};

// Reads the children of the element just started, in namespace ns, one at a
// time: visit(localName) sees each; what it leaves unread, and elements of
// other vocabularies, are skipped. False (error set) on malformed XML or
// when visit returns false.
template <typename Visit>
bool forEachChild(PullReader& reader, std::string_view ns, Error& error, Visit visit)
{
    using Token = PullReader::Token;
    for (;;) {
        const Token token = reader.next();
        if (token == Token::End) {
            return true;
        }
        if (token == Token::Failed || token == Token::Done) {
            error = reader.error();
            return false;
        }
        if (token != Token::Start) {
            continue;
        }
        const size_t depth = reader.depth();
        const std::string_view uri = reader.namespaceUri();
        // Nearly every element resolves to the very binding ns came from.
        const bool inNs = (uri.data() == ns.data() && uri.size() == ns.size()) || uri == ns;
        if (inNs && !visit(reader.localName())) {
            if (error.ok()) {
                error = reader.error();
            }
            return false;
        }
        if (reader.depth() == depth && !reader.skipElement()) {
            error = reader.error();
            return false;
        }
    }
}

// Appends the text of the string item (<si> or <is>) just started: its <t>,
// or its runs' <t> joined; phonetic runs are reading aids, not text.
bool readRichText(PullReader& reader, std::string_view ns, std::string& out, Error& error);

}  // namespace xlsx::xml
