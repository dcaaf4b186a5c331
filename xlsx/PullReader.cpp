/*
 * Reads an XML part as a stream of Start, End and Text tokens taken straight from the caller's
 * text, building no tree: names, text and attribute values are views into that text, so they carry
 * the part's byte offsets and last only as long as it does. next drives everything; m_stack holds
 * the open element names, m_bindings with m_innermost the namespace declarations in scope, and
 * m_attributes those of the latest start tag. The first error sticks: fail and a cancellation move
 * the position to the end so later calls give Failed. readSimpleContent, readText and skipElement
 * consume the rest of an element just opened, while text and attribute values stay raw for the
 * decode helpers.
 */
#include "xlsx/PullReader.h"

#include "xlsx/Cancel.h"
#include "xlsx/Values.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace xlsx::xml {
namespace {

// ASCII case folding byte by byte; different lengths never match, so "utf8" and "utf-8" need two
// separate checks.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Name characters by byte, as a table: names are scanned for every tag.
struct NameTable {
    bool start[256] = {};
    bool part[256] = {};
    constexpr NameTable()
    {
        for (int c = 0; c < 256; ++c) {
            // Bytes 0x80 and above count as name characters, so UTF-8 names pass without being
            // decoded; ':' counts too, so "x:c" is read as one name and split later by localName.
            start[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
            part[c] = start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
    }
};
// Built at compile time, so each name check is one array read.
constexpr NameTable kNames;

bool isNameStart(unsigned char c)
{
    return kNames.start[c];
}

bool isNameChar(unsigned char c)
{
    return kNames.part[c];
}

// Real elements carry a few attributes and have a few namespace bindings in
// scope; up to these counts a plain scan beats any lookup structure. Past
// them a scan per attribute or per element would make a hostile start tag
// (hundreds of thousands of attributes, or of declarations) cost minutes,
// so ordered containers take over: their cost stays logarithmic whatever
// names a file picks, where a hash table degrades on crafted collisions.
constexpr size_t kAttributesScanned = 16;
constexpr size_t kBindingsScanned = 8;

// The encoding named by the XML declaration, or empty when none is named.
std::string_view declaredEncoding(std::string_view text)
{
    // Only a declaration at the very start counts, and the search stays within it, up to "?>" or
    // the whole text when that is missing.
    if (!startsWith(text, 0, "<?xml")) {
        return {};
    }
    const std::string_view decl = text.substr(0, text.find("?>"));
    const size_t key = decl.find("encoding");
    // Takes the first quote after "encoding" and the same quote again. Example: encoding='UTF-8'
    // yields UTF-8, whichever quote the version used.
    const size_t quote = key == std::string_view::npos ? key : decl.find_first_of("\"'", key);
    const size_t close = quote == std::string_view::npos ? quote : decl.find(decl[quote], quote + 1);
    if (close == std::string_view::npos) {
        return {};
    }
    return decl.substr(quote + 1, close - quote - 1);
}

// Decodes the reference at raw[pos] ('&'); only the five predefined entities
// exist without a DTD.
bool decodeReference(std::string_view raw, size_t& pos, std::string& out)
{
    const size_t end = raw.find(';', pos);
    // The semicolon must lie within 12 bytes of '&', which bounds the name at 11 characters and
    // the digits looked at.
    if (end == std::string_view::npos || end - pos > 12) {
        return false;
    }
    const std::string_view name = raw.substr(pos + 1, end - pos - 1);
    // pos moves past ';' before the name is checked; on a false return decode stops at once.
    pos = end + 1;
    if (name.size() > 1 && name[0] == '#') {
        // Only a lowercase 'x' marks hex, so an uppercase 'X' fails as a non-digit.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) {
            return false;
        }
        uint32_t cp = 0;
        for (const char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            if (digit < 0) {
                return false;
            }
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
            // Checking after each digit keeps cp at most 0x10FFFF before a step, so cp * 16 + 15
            // still fits in 32 bits.
            if (cp > 0x10FFFF) {
                return false;
            }
        }
        // Zero, the surrogate range and U+FFFE and U+FFFF are refused, being characters XML does
        // not allow.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
            return false;
        }
        appendUtf8(out, cp);
        return true;
    }
    // Without a DTD no other named entity can be declared, so any other name fails.
    static const struct {
        std::string_view name;
        char c;
    } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& entity : kEntities) {
        if (name == entity.name) {
            out += entity.c;
            return true;
        }
    }
    return false;
}

// Shared by text and attribute values: references and line ends; in an
// attribute every white space character also becomes a space.
bool decode(std::string_view raw, std::string& out, bool attribute)
{
    // A plain loop: find_first_of would search the set once per byte.
    const auto special = [attribute](char c) {
        // In text '\n' and '\t' are ordinary and copied in runs; in an attribute they are
        // normalised to spaces.
        return c == '&' || c == '<' || c == '\r' || (attribute && (c == '\n' || c == '\t'));
    };
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t next = pos;
        while (next < raw.size() && !special(raw[next])) {
            ++next;
        }
        // No special byte is left, so the rest is copied in one append.
        if (next == raw.size()) {
            out.append(raw, pos, std::string_view::npos);
            break;
        }
        const size_t at = next;
        out.append(raw, pos, at - pos);
        pos = at;
        switch (raw[pos]) {
        case '&':
            if (!decodeReference(raw, pos, out)) {
                return false;
            }
            break;
        case '<':
            // A raw '<' is not allowed in text or attribute values.
            return false;
        case '\r':
            // A CR, or a CR LF pair, becomes one line end: "a\r\nb" gives "a\nb" in text and "a b"
            // in an attribute.
            out += attribute ? ' ' : '\n';
            pos += pos + 1 < raw.size() && raw[pos + 1] == '\n' ? 2 : 1;
            break;
        default:
            // Only '\n' or '\t' in an attribute reach here, each becoming one space.
            out += ' ';
            ++pos;
        }
    }
    return true;
}

}  // namespace

bool checkEncoding(std::string_view text, const std::string& partName, Error& error)
{
    // A position past the end reads as 0x100, which equals no byte, so short or empty text is
    // looked at without overrunning and an empty part passes.
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u; };
    // Pugixml would transcode other encodings into a new buffer, and node
    // offsets would no longer be the part's byte offsets the writer edits at.
    if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) || byte(0) == 0 || byte(1) == 0) {
        error = {ErrorCode::Unsupported, "XML part is not UTF-8 encoded (UTF-16 or UTF-32)", partName, 0};
        return false;
    }
    std::string_view rest = text;
    // A UTF-8 byte order mark is allowed and skipped so the declaration can be found behind it.
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        rest.remove_prefix(3);
    }
    const std::string_view encoding = declaredEncoding(rest);
    // No declared encoding is taken as UTF-8; otherwise only utf-8 or utf8 pass, in any case.
    if (!encoding.empty() && !equalsIgnoreCase(encoding, "utf-8") && !equalsIgnoreCase(encoding, "utf8")) {
        error = {ErrorCode::Unsupported, "XML part is not UTF-8 encoded (" + std::string(encoding) + ")", partName, 0};
        return false;
    }
    return true;
}

bool appendText(std::string_view raw, std::string& out)
{
    return decode(raw, out, false);
}

bool decodeAttribute(std::string_view raw, std::string& out)
{
    return decode(raw, out, true);
}

// With no cancel flag the next check point is the largest size_t, past any position; with one it
// is 0, before any.
PullReader::PullReader(std::string_view text, std::string partName, const std::atomic<bool>* cancel)
    : m_data(text), m_partName(std::move(partName)), m_cancel(cancel),
      m_nextCancelCheck(cancel ? 0 : static_cast<size_t>(-1))
{
    // The byte order mark is skipped by position, not by cutting the view, so offsets stay those
    // of the whole part.
    if (startsWith(m_data, 0, "\xEF\xBB\xBF")) {
        m_pos = 3;
    }
}

PullReader::Token PullReader::fail(ErrorCode code, const std::string& message, size_t offset)
{
    // Only the first error is kept; moving to the end and clearing the stack means later next
    // calls see the error and return Failed.
    if (m_error.ok()) {
        m_error = {code, message, m_partName, static_cast<int64_t>(offset)};
    }
    m_pos = m_data.size();
    m_stack.clear();
    return Token::Failed;
}

bool PullReader::lookAtCancelFlag(size_t pos)
{
    // The next check is set kCancelCheckBytes past pos, so the flag is read once per that many
    // bytes rather than per token.
    m_nextCancelCheck = pos + kCancelCheckBytes;
    if (!cancelRequested(m_cancel)) {
        return false;
    }
    // Unlike fail, this replaces any earlier error with the cancellation.
    m_error = cancelledError();
    m_pos = m_data.size();
    m_stack.clear();
    return true;
}

std::string_view PullReader::localName() const
{
    // Everything after the first colon; a name without one is its own local name.
    for (size_t i = 0; i < m_name.size(); ++i) {
        if (m_name[i] == ':') {
            return m_name.substr(i + 1);
        }
    }
    return m_name;
}

std::string_view PullReader::namespaceUri() const
{
    size_t colon = 0;
    while (colon < m_name.size() && m_name[colon] != ':') {
        ++colon;
    }
    // No colon means the empty prefix, the one a default xmlns declaration binds.
    const std::string_view prefix = colon == m_name.size() ? std::string_view() : m_name.substr(0, colon);
    // Above kBindingsScanned the map gives the innermost binding directly; below it, a backward
    // scan finds the same one, since bindings are pushed in document order and popped by depth. An
    // unbound prefix gives an empty URI.
    if (m_bindings.size() > kBindingsScanned) {
        const auto it = m_innermost.find(prefix);
        return it == m_innermost.end() ? std::string_view() : m_bindings[it->second].uri;
    }
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it) {
        if (same(it->prefix, prefix)) {
            return it->uri;
        }
    }
    return {};
}

const std::string_view* PullReader::attribute(std::string_view name) const
{
    // Returns the raw value from the latest start tag, references undecoded, or null when absent;
    // xmlns declarations are found here too.
    for (const Attribute& attribute : m_attributes) {
        if (same(attribute.name, name)) {
            return &attribute.raw;
        }
    }
    return nullptr;
}

bool PullReader::parseName(size_t& pos, std::string_view& name)
{
    // Local pointers: the compiler cannot keep members in registers across
    // the stores this function makes.
    const char* const data = m_data.data();
    const size_t size = m_data.size();
    const size_t start = pos;
    if (pos >= size || !isNameStart(static_cast<unsigned char>(data[pos]))) {
        return false;
    }
    // The colon is a name character here, so a prefixed name is read whole.
    size_t end = pos + 1;
    while (end < size && isNameChar(static_cast<unsigned char>(data[end]))) {
        ++end;
    }
    pos = end;
    name = std::string_view(data + start, end - start);
    return true;
}

bool PullReader::parseStartTag()
{
    const char* const data = m_data.data();
    const size_t size = m_data.size();
    // m_offset is this tag's '<', and every failure in the tag reports it.
    size_t pos = m_offset + 1;
    if (!parseName(pos, m_name)) {
        fail(ErrorCode::MalformedXml, "XML is not well-formed: bad element name", m_offset);
        return false;
    }
    m_attributes.clear();
    // depth is the element's level once pushed; declarations in its tag are bound at this depth,
    // so they apply to the element's own name and go out of scope after its End.
    const size_t depth = m_stack.size() + 1;
    if (depth > kMaxXmlDepth) {
        fail(ErrorCode::LimitExceeded, "XML nests deeper than " + std::to_string(kMaxXmlDepth) + " elements", m_offset);
        return false;
    }
    const auto skipSpace = [&] {
        while (pos < size && isSpace(data[pos])) {
            ++pos;
        }
    };
    for (;;) {
        // A single start tag may run to megabytes of attributes.
        if (stopRequested(pos)) {
            return false;
        }
        const size_t before = pos;
        skipSpace();
        if (pos >= size) {
            break;
        }
        if (data[pos] == '>' || (data[pos] == '/' && pos + 1 < size && data[pos + 1] == '>')) {
            // "/>" makes an empty element: Start now, and its End on the next call from
            // m_pendingEnd without reading further.
            m_pendingEnd = data[pos] == '/';
            m_pos = pos + (m_pendingEnd ? 2 : 1);
            m_stack.push_back(m_name);
            return true;
        }
        Attribute attribute;
        // An attribute must follow white space: with pos == before, as in b="1"c="2", the tag is
        // bad.
        if (pos == before || !parseName(pos, attribute.name)) {
            break;
        }
        skipSpace();
        if (pos >= size || data[pos] != '=') {
            break;
        }
        ++pos;
        skipSpace();
        if (pos >= size || (data[pos] != '"' && data[pos] != '\'')) {
            break;
        }
        // One pass finds the closing quote and checks for a '<' on the way.
        const char quote = data[pos];
        size_t close = pos + 1;
        // A '<' cannot stand in an attribute value, so meeting one before the closing quote makes
        // the tag malformed.
        while (close < size && data[close] != quote && data[close] != '<') {
            ++close;
        }
        if (close >= size || data[close] != quote) {
            break;
        }
        // Kept raw; decodeAttribute turns it into text when needed.
        attribute.raw = std::string_view(data + pos + 1, close - pos - 1);
        bool duplicate = false;
        // Up to kAttributesScanned a linear check; from there the set in isDuplicateAmongMany
        // takes over.
        if (m_attributes.size() < kAttributesScanned) {
            for (const Attribute& other : m_attributes) {
                if (same(other.name, attribute.name)) {
                    duplicate = true;
                    break;
                }
            }
        } else {
            duplicate = isDuplicateAmongMany(attribute.name);
        }
        if (duplicate) {
            fail(ErrorCode::MalformedXml, "XML is not well-formed: duplicate attribute", m_offset);
            return false;
        }
        pos = close + 1;
        // Only "xmlns" or "xmlns:..." declares a namespace, while "xmlnsx" is an ordinary
        // attribute; the first-byte test rejects most names cheaply.
        if (attribute.name.size() >= 5 && attribute.name[0] == 'x' && startsWith(attribute.name, 0, "xmlns") &&
            (attribute.name.size() == 5 || attribute.name[5] == ':') && !bind(attribute, depth)) {
            break;
        }
        m_attributes.push_back(attribute);
    }
    // Every break above ends here: end of text, missing white space, name, '=', opening or closing
    // quote, or a binding whose value cannot be decoded.
    fail(ErrorCode::MalformedXml, "XML is not well-formed: bad start tag", m_offset);
    return false;
}

// Whether the start tag being read, which has kAttributesScanned attributes
// or more, already has one of this name.
bool PullReader::isDuplicateAmongMany(std::string_view name)
{
    // Attributes grow by one per step, so the first call comes at exactly kAttributesScanned; the
    // set is then rebuilt from this tag alone, dropping the previous tag's names, and each later
    // insert keeps it in step.
    if (m_attributes.size() == kAttributesScanned) {
        m_attributeNames.clear();
        for (const Attribute& other : m_attributes) {
            m_attributeNames.insert(other.name);
        }
    }
    return !m_attributeNames.insert(name).second;
}

bool PullReader::bind(const Attribute& attribute, size_t depth)
{
    std::string_view uri = attribute.raw;
    // Most URIs hold no reference and the binding views the text directly; a decoded copy goes
    // into m_decodedUris for the binding to view instead.
    if (uri.find('&') != std::string_view::npos) {
        std::string decoded;
        if (!decodeAttribute(uri, decoded)) {
            return false;
        }
        m_decodedUris.push_back(std::move(decoded));
        uri = m_decodedUris.back();
    }
    // The prefix is empty for a default declaration, else the part after "xmlns:".
    const std::string_view prefix = attribute.name.size() == 5 ? std::string_view() : attribute.name.substr(6);
    // m_innermost maps each prefix to the index of its innermost binding; a new binding records
    // the index it hides in shadowed, or kNoBinding, so unbindDeeperThan can restore it. Example:
    // xmlns:a at depth 1 then at depth 3 gives indexes 0 and 1, the second with shadowed 0.
    const auto [innermost, first] = m_innermost.try_emplace(prefix, m_bindings.size());
    const size_t shadowed = first ? kNoBinding : std::exchange(innermost->second, m_bindings.size());
    m_bindings.push_back({prefix, uri, depth, shadowed});
    return true;
}

void PullReader::unbindDeeperThan(size_t depth)
{
    // Bindings are pushed in depth order, so all those deeper than depth sit at the back; each pop
    // restores the binding it hid or erases the prefix.
    while (!m_bindings.empty() && m_bindings.back().depth > depth) {
        const Binding& last = m_bindings.back();
        if (last.shadowed == kNoBinding) {
            m_innermost.erase(last.prefix);
        } else {
            m_innermost[last.prefix] = last.shadowed;
        }
        m_bindings.pop_back();
    }
}

PullReader::Token PullReader::next()
{
    // A self-closing element's End comes before the error check, with its name taken from the
    // stack.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_name = m_stack.back();
        m_stack.pop_back();
        return Token::End;
    }
    if (!m_error.ok()) {
        return Token::Failed;
    }
    // Bindings of the element closed by the last End go out of scope now.
    unbindDeeperThan(m_stack.size());
    for (;;) {
        if (stopRequested(m_pos)) {
            return Token::Failed;
        }
        if (m_pos >= m_data.size()) {
            return endOfText();
        }
        if (m_data[m_pos] != '<') {
            if (const std::optional<Token> token = readCharacterData()) {
                return *token;
            }
            continue;  // blanks outside the root
        }
        m_offset = m_pos;
        // kind is '\0' when '<' is the last byte; that falls to parseStartTag, which fails on the
        // missing name.
        const char kind = m_pos + 1 < m_data.size() ? m_data[m_pos + 1] : '\0';
        if (kind == '!' || kind == '?') {
            const Token token = readMarkup();
            // readMarkup gives Done for comments and processing instructions, which next skips.
            if (token == Token::Text || token == Token::Failed) {
                return token;
            }
            continue;
        }
        if (kind == '/') {
            return readEndTag();
        }
        // A start tag after the root has closed would be a second root.
        if (m_stack.empty() && m_seenRoot) {
            return fail(ErrorCode::MalformedXml, "XML is not well-formed: a second root element", m_offset);
        }
        if (!parseStartTag()) {
            return Token::Failed;
        }
        m_seenRoot = true;
        return Token::Start;
    }
}

PullReader::Token PullReader::endOfText()
{
    // Done only when a root was seen and every element has closed.
    if (!m_stack.empty() || !m_seenRoot) {
        return fail(ErrorCode::MalformedXml,
                    m_seenRoot ? "XML is not well-formed: unexpected end" : "XML part has no root element",
                    m_data.size());
    }
    return Token::Done;
}

// Text up to the next tag. Outside the root only blanks may stand, and they
// give nothing.
std::optional<PullReader::Token> PullReader::readCharacterData()
{
    // Character data between tags is mostly a few bytes: a plain loop beats
    // a library search until it proves long.
    size_t end = m_pos;
    // Example: five bytes of text before '<' are found by the loop; with no '<' within 32 bytes,
    // find continues from there.
    const size_t shortEnd = std::min(m_data.size(), m_pos + 32);
    while (end < shortEnd && m_data[end] != '<') {
        ++end;
    }
    if (end == shortEnd && end < m_data.size()) {
        const size_t lt = m_data.find('<', end);
        end = lt == std::string_view::npos ? m_data.size() : lt;
    }
    m_text = m_data.substr(m_pos, end - m_pos);
    m_offset = m_pos;
    m_cdata = false;
    m_pos = end;
    // Inside an element text is returned raw; m_cdata false tells readers to decode it with
    // appendText.
    if (!m_stack.empty()) {
        return Token::Text;
    }
    for (const char c : m_text) {
        if (!isSpace(c)) {
            return fail(ErrorCode::MalformedXml, "XML is not well-formed: text outside the root", m_offset);
        }
    }
    return std::nullopt;
}

PullReader::Token PullReader::readEndTag()
{
    size_t pos = m_pos + 2;
    std::string_view name;
    // The end tag must name the innermost open element byte for byte, prefix included.
    if (!parseName(pos, name) || m_stack.empty() || !same(name, m_stack.back())) {
        return fail(ErrorCode::MalformedXml, "XML is not well-formed: start-end tags mismatch", m_offset);
    }
    // White space is allowed between the name and '>', but not before the name.
    while (pos < m_data.size() && isSpace(m_data[pos])) {
        ++pos;
    }
    if (pos >= m_data.size() || m_data[pos] != '>') {
        return fail(ErrorCode::MalformedXml, "XML is not well-formed: bad end tag", m_offset);
    }
    m_pos = pos + 1;
    m_name = name;
    m_stack.pop_back();
    return Token::End;
}

// Comments, processing instructions, CDATA and declarations: everything
// that starts with "<!" or "<?". Done (as "nothing to report") or Text.
PullReader::Token PullReader::readMarkup()
{
    if (startsWith(m_data, m_pos, "<!--")) {
        const size_t end = m_data.find("-->", m_pos + 4);
        if (end == std::string_view::npos) {
            return fail(ErrorCode::MalformedXml, "XML is not well-formed: unterminated comment", m_offset);
        }
        // Comments and processing instructions, the XML declaration among them, give Done, which
        // next takes as nothing to report.
        m_pos = end + 3;
        return Token::Done;
    }
    if (startsWith(m_data, m_pos, "<?")) {
        const size_t end = m_data.find("?>", m_pos + 2);
        if (end == std::string_view::npos) {
            return fail(ErrorCode::MalformedXml, "XML is not well-formed: unterminated processing instruction",
                        m_offset);
        }
        m_pos = end + 2;
        return Token::Done;
    }
    if (startsWith(m_data, m_pos, "<![CDATA[")) {
        const size_t end = m_data.find("]]>", m_pos + 9);
        // CDATA is taken only inside an element and returned verbatim with m_cdata set, so no
        // references in it are decoded.
        if (end == std::string_view::npos || m_stack.empty()) {
            return fail(ErrorCode::MalformedXml, "XML is not well-formed: misplaced CDATA", m_offset);
        }
        m_text = m_data.substr(m_pos + 9, end - m_pos - 9);
        m_cdata = true;
        m_pos = end + 3;
        return Token::Text;
    }
    if (startsWith(m_data, m_pos, "<!DOCTYPE")) {
        // Any DTD is refused outright rather than parsed.
        return fail(ErrorCode::ForbiddenDtd, "XML part contains a DTD", m_offset);
    }
    return fail(ErrorCode::MalformedXml, "XML is not well-formed: unknown markup", m_offset);
}

bool PullReader::readSimpleContent(SimpleContent& out)
{
    // Meant for right after a Start: a self-closing element has no content, and before the root
    // nothing is open.
    if (m_pendingEnd || m_stack.empty()) {
        return false;
    }
    const std::string_view element = m_stack.back();
    const std::string_view local = localName();
    // prefix is the element's own prefix with its colon, such as "x:" for "x:c", and the children
    // must use the same one.
    const std::string_view prefix = element.substr(0, element.size() - local.size());
    const char* const data = m_data.data();
    const size_t size = m_data.size();
    size_t pos = m_pos;
    const auto literal = [&](std::string_view text) {
        if (pos + text.size() > size) {
            return false;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            if (data[pos + i] != text[i]) {
                return false;
            }
        }
        pos += text.size();
        return true;
    };
    // prefix + name + '>' after an opening "<" or "</".
    const auto tag = [&](bool closing, std::string_view name) {
        // Exact bytes only: no white space, attributes or other prefix, so anything else returns
        // false with m_pos unchanged, and the caller can go on with next.
        return literal(closing ? "</" : "<") && literal(prefix) && literal(name) && literal(">");
    };
    // Accepted forms for "x:c": "<x:v>42</x:v></x:c>" gives raw "42";
    // "<x:is><x:t>hi</x:t></x:is></x:c>" gives "hi" with inlineString set.
    bool inlineString = false;
    if (!tag(false, "v")) {
        if (!tag(false, "is") || !tag(false, "t")) {
            return false;
        }
        inlineString = true;
    }
    const size_t start = pos;
    while (pos < size && data[pos] != '<') {
        ++pos;
    }
    // raw is undecoded and may hold references; the scan stops at the first '<', so CDATA or
    // nested tags fail the closing-tag checks.
    const std::string_view raw = m_data.substr(start, pos - start);
    if (inlineString ? !(tag(true, "t") && tag(true, "is")) : !tag(true, "v")) {
        return false;
    }
    if (!tag(true, local)) {
        return false;
    }
    out.raw = raw;
    out.inlineString = inlineString;
    // On success the element's end tag is consumed and popped as an End would be, with m_name set
    // to it; the bindings of its tag go at the next call to next.
    m_pos = pos;
    m_name = element;
    m_stack.pop_back();
    return true;
}

bool PullReader::skipElement()
{
    return finishElement(nullptr);
}

bool PullReader::readText(std::string& out)
{
    return finishElement(&out);
}

bool PullReader::finishElement(std::string* text)
{
    // depth counts the element just opened, and its End brings the stack below it. Example: after
    // the Start of a self-closing element, the pending End pops it at once, giving true with no
    // text.
    const size_t depth = m_stack.size();
    for (;;) {
        const Token token = next();
        if (token == Token::Failed || token == Token::Done) {
            return false;
        }
        if (token == Token::End && m_stack.size() < depth) {
            return true;
        }
        // Text of nested elements is appended too, while their tags are skipped.
        if (token != Token::Text || !text) {
            continue;
        }
        // CDATA is copied verbatim; other text is decoded, and a bad reference fails the element.
        if (m_cdata) {
            text->append(m_text);
        } else if (!appendText(m_text, *text)) {
            fail(ErrorCode::MalformedXml, "XML is not well-formed: bad character reference", m_offset);
            return false;
        }
    }
}

bool readRichText(PullReader& reader, std::string_view ns, std::string& out, Error& error)
{
    // Direct "t" children and the "t" children of each "r" run are appended in order; for any
    // other child the lambda returns true without reading it.
    return forEachChild(reader, ns, error, [&](std::string_view name) {
        if (same(name, "t")) {
            return reader.readText(out);
        }
        if (same(name, "r")) {
            return forEachChild(reader, ns, error,
                                [&](std::string_view part) { return !same(part, "t") || reader.readText(out); });
        }
        return true;
    });
}

}  // namespace xlsx::xml
