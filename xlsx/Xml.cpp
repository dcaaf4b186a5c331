/*
 * Turns XML parts into pugixml trees and answers questions about them. `parse` loads the text in
 * place. It refuses DTDs, missing roots and excess nesting, and records each element's namespace
 * declarations in `Document::bindings`, keyed by element and prefix. The lookups below read those
 * bindings to resolve namespaces by walking up from a node. This is how they match children,
 * relationship ids and the markup-compatibility branch an `AlternateContent` block resolves to.
 * The raw-text scanners at the end work on unparsed text, finding where tags, elements and
 * attribute values begin and end.
 */
#include "xlsx/Xml.h"

#include "xlsx/Cancel.h"
#include "xlsx/PullReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace xlsx::xml {
namespace {

// The tree parser has no way to be stopped part way but one: refused memory
// ends its parse at once, and it asks for a page every few hundred nodes.
// So while a part is parsed, the allocator it uses looks at the caller's
// flag (kept per thread: other threads parse under their own, or none).
thread_local const std::atomic<bool>* threadParseCancel = nullptr;

// A null result makes the parser stop with an out-of-memory status at its next allocation, which
// is how a cancel request ends a parse part way.
void* allocateUnlessCancelled(size_t size)
{
    return cancelRequested(threadParseCancel) ? nullptr : std::malloc(size);
}

// The parser's own defaults are malloc and free, so memory it took before
// these were installed is released alike.
void release(void* block)
{
    std::free(block);
}

// The allocator pair is installed once per process and stays for every later pugixml allocation.
// The scope only sets this thread's flag for its lifetime, so allocations outside a parse always
// go through to malloc.
class ParseCancelScope {
public:
    explicit ParseCancelScope(const std::atomic<bool>* cancel)
    {
        static std::once_flag installed;
        std::call_once(installed, [] { pugi::set_memory_management_functions(allocateUnlessCancelled, release); });
        threadParseCancel = cancel;
    }
    ~ParseCancelScope() { threadParseCancel = nullptr; }
    ParseCancelScope(const ParseCancelScope&) = delete;
    ParseCancelScope& operator=(const ParseCancelScope&) = delete;
};

// "xmlns" or "xmlns:prefix" ("xmlns:" alone binds nothing).
bool isDeclaration(const char* name)
{
    // For example, "xmlns" binds the default (empty) prefix and "xmlns:r" binds "r", while
    // "xmlnsx" fails on name[5]. The strncmp match guarantees name[5] exists, and name[6] is read
    // only after a ':'.
    return name[0] == 'x' && std::strncmp(name, "xmlns", 5) == 0 &&
           (name[5] == '\0' || (name[5] == ':' && name[6] != '\0'));
}

// Records every declaration of the tree, visiting it in document order
// without recursion. Returns the first element nested deeper than the
// limit, or an empty node.
pugi::xml_node indexBindings(Document& out)
{
    // Depth counts the document element as 1. It rises on each descent and falls on each climb, so
    // it always equals the current node's nesting level.
    pugi::xml_node node = out.doc.document_element();
    size_t depth = 1;
    while (node) {
        if (depth > kMaxXmlDepth) {
            return node;
        }
        for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
             attribute = attribute.next_attribute()) {
            const char* name = attribute.name();
            // The key is the declaring element with the prefix ("" for the default namespace).
            // emplace leaves an existing key untouched, which keeps the first of the pair.
            if (isDeclaration(name)) {
                // The first of two alike wins, as pugixml's own lookup has it.
                out.bindings.emplace(
                    std::make_pair(node.internal_object(), std::string_view(name[5] == ':' ? name + 6 : name + 5)),
                    std::string_view(attribute.value()));
            }
        }
        if (pugi::xml_node first = node.first_child()) {
            node = first;
            ++depth;
            continue;
        }
        // The walk climbs until an ancestor has a next sibling. Above the document element the
        // parent chain reaches null, which ends the outer loop.
        while (node && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        node = node ? node.next_sibling() : node;
    }
    return {};
}

}  // namespace

bool parse(std::string text, const std::string& partName, Document& out, Error& error, const std::atomic<bool>* cancel)
{
    if (!checkEncoding(text, partName, error)) {
        return false;
    }
    // Bindings hold views into the old buffer, so they are dropped before that buffer is replaced.
    out.bindings.clear();
    // `load_buffer_inplace` keeps the tree's names and values inside this buffer, so `out.buffer`
    // must outlive `out.doc` and any view taken from it.
    out.buffer = std::move(text);
    // `parse_doctype` is set so a DOCTYPE becomes a node that can be refused below. Comments and
    // processing instructions are not kept as nodes.
    constexpr unsigned kFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                pugi::parse_eol | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
    pugi::xml_parse_result result;
    {
        // The flag is cleared before the reset below, so freeing the tree is never affected by it.
        const ParseCancelScope scope(cancel);
        result = out.doc.load_buffer_inplace(out.buffer.data(), out.buffer.size(), kFlags, pugi::encoding_utf8);
    }
    // This is checked before the result because a cancelled parse reports refused memory, not a
    // malformed document.
    if (cancelRequested(cancel)) {
        out.doc.reset();
        error = cancelledError();
        return false;
    }
    // A doctype pugixml could not parse is reported as a DTD too, not as malformed XML.
    if (result.status == pugi::status_bad_doctype) {
        error = {ErrorCode::ForbiddenDtd, "XML part contains a DTD", partName, result.offset};
        return false;
    }
    if (!result) {
        error = {ErrorCode::MalformedXml, std::string("XML is not well-formed: ") + result.description(), partName,
                 result.offset};
        return false;
    }
    // A well-formed DOCTYPE parses fine, so the document-level nodes are searched for it.
    for (const pugi::xml_node& node : out.doc.children()) {
        if (node.type() == pugi::node_doctype) {
            error = {ErrorCode::ForbiddenDtd, "XML part contains a DTD", partName, offsetOf(node)};
            return false;
        }
    }
    if (!out.doc.document_element()) {
        error = {ErrorCode::MalformedXml, "XML part has no root element", partName, 0};
        return false;
    }
    // The tree is reset when the depth limit is exceeded, so callers never see a partly checked
    // tree.
    if (const pugi::xml_node tooDeep = indexBindings(out)) {
        error = {ErrorCode::LimitExceeded, "XML nests deeper than " + std::to_string(kMaxXmlDepth) + " elements",
                 partName, offsetOf(tooDeep)};
        out.doc.reset();
        return false;
    }
    return true;
}

std::string_view localName(const char* qualifiedName)
{
    // For example, "x:c" gives "c" and "c" gives "c".
    const char* colon = std::strchr(qualifiedName, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(qualifiedName);
}

bool isNamed(const pugi::xml_node& node, std::string_view local)
{
    return node.type() == pugi::node_element && localName(node.name()) == local;
}

// Returns the first child with this local name in the parent's own namespace, whatever prefix maps
// to it.
pugi::xml_node child(const Document& doc, const pugi::xml_node& parent, std::string_view local)
{
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (isChildNamed(doc, node, local)) {
            return node;
        }
    }
    return {};
}

std::string_view prefixOf(const pugi::xml_node& node)
{
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    // An unprefixed name gives an empty prefix, which is how the default namespace is keyed in the
    // bindings.
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

namespace {

std::string_view lookupNamespace(const Document& doc, pugi::xml_node node, std::string_view prefix)
{
    // Without any declaration, every lookup gives empty.
    if (doc.bindings.empty()) {
        return {};
    }
    // The lookup starts at the node and climbs toward the root. The nearest declaring element
    // wins, so an inner rebinding hides an outer one. An unbound prefix gives empty.
    for (; node && node.type() == pugi::node_element; node = node.parent()) {
        const auto binding = doc.bindings.find(std::make_pair(node.internal_object(), prefix));
        if (binding != doc.bindings.end()) {
            return binding->second;
        }
    }
    return {};
}

bool declaresAny(const Document& doc, const pugi::xml_node& node)
{
    // The bindings are ordered by element, then prefix, and the empty prefix sorts first. So
    // `lower_bound` lands on this element's first binding if it has any.
    const auto first = doc.bindings.lower_bound(std::make_pair(node.internal_object(), std::string_view()));
    return first != doc.bindings.end() && first->first.first == node.internal_object();
}

}  // namespace

std::string_view namespaceOf(const Document& doc, const pugi::xml_node& node)
{
    return lookupNamespace(doc, node, prefixOf(node));
}

bool isChildNamed(const Document& doc, const pugi::xml_node& node, std::string_view local)
{
    if (!isNamed(node, local)) {
        return false;
    }
    const pugi::xml_node parent = node.parent();
    // Fast path for the usual case: the same prefix, not rebound on the node.
    if (!declaresAny(doc, node) && prefixOf(node) == prefixOf(parent)) {
        return true;
    }
    return namespaceOf(doc, node) == namespaceOf(doc, parent);
}

bool isAlternateContent(const Document& doc, const pugi::xml_node& node)
{
    return isNamed(node, "AlternateContent") && namespaceOf(doc, node) == kMarkupCompatibilityNs;
}

namespace {

bool isBranch(const Document& doc, const pugi::xml_node& node, std::string_view local)
{
    return isNamed(node, local) && namespaceOf(doc, node) == kMarkupCompatibilityNs;
}

bool understood(std::string_view ns)
{
    return ns == kMainNs || ns == kStrictMainNs || ns == kRelNs || ns == kStrictRelNs || ns == kMarkupCompatibilityNs;
}

// Every prefix Requires names is bound to a vocabulary this engine reads.
bool requirementsMet(const Document& doc, const pugi::xml_node& choice)
{
    // An absent or all-whitespace `Requires` never qualifies its Choice. Each whitespace-separated
    // prefix is resolved from the Choice upward. For "x14 r", an "x14" bound outside the listed
    // namespaces rejects the branch.
    const std::string_view required = choice.attribute("Requires").value();
    size_t start = required.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return false;
    }
    while (start != std::string_view::npos) {
        // `min` turns the npos of the last token into the string's end.
        const size_t end = std::min(required.find_first_of(" \t\r\n", start), required.size());
        if (!understood(lookupNamespace(doc, choice, required.substr(start, end - start)))) {
            return false;
        }
        start = required.find_first_not_of(" \t\r\n", end);
    }
    return true;
}

void appendResolved(const Document& doc, const pugi::xml_node& parent, std::vector<pugi::xml_node>& out, size_t depth)
{
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) {
            continue;
        }
        // Each `AlternateContent` is replaced by the element children of its chosen branch, so
        // nested blocks flatten in document order. A block with no usable branch adds nothing, and
        // recursion stops at kMaxXmlDepth.
        if (!isAlternateContent(doc, node)) {
            out.push_back(node);
        } else if (const pugi::xml_node branch = chosenBranch(doc, node); branch && depth < kMaxXmlDepth) {
            appendResolved(doc, branch, out, depth + 1);
        }
    }
}

}  // namespace

pugi::xml_node chosenBranch(const Document& doc, const pugi::xml_node& block)
{
    // Two passes are used, so a Fallback written before a qualifying Choice still loses to it. The
    // first qualifying Choice wins, then the first Fallback, else the result is null.
    for (pugi::xml_node node = block.first_child(); node; node = node.next_sibling()) {
        if (isBranch(doc, node, "Choice") && requirementsMet(doc, node)) {
            return node;
        }
    }
    for (pugi::xml_node node = block.first_child(); node; node = node.next_sibling()) {
        if (isBranch(doc, node, "Fallback")) {
            return node;
        }
    }
    return {};
}

std::vector<pugi::xml_node> resolvedChildren(const Document& doc, const pugi::xml_node& parent)
{
    std::vector<pugi::xml_node> children;
    appendResolved(doc, parent, children, 0);
    return children;
}

pugi::xml_node resolvedChild(const Document& doc, const pugi::xml_node& parent, std::string_view local)
{
    const std::string_view ns = namespaceOf(doc, parent);
    // The whole flattened list is built on each call before the first match is taken.
    for (const pugi::xml_node& node : resolvedChildren(doc, parent)) {
        if (isNamed(node, local) && namespaceOf(doc, node) == ns) {
            return node;
        }
    }
    return {};
}

pugi::xml_node enclosingBlock(const Document& doc, const pugi::xml_node& node)
{
    // This gives the `AlternateContent` only when the node sits directly inside one of its Choice
    // or Fallback branches. Otherwise it gives null.
    const pugi::xml_node branch = node.parent();
    const pugi::xml_node block = branch.parent();
    return (isBranch(doc, branch, "Choice") || isBranch(doc, branch, "Fallback")) && isAlternateContent(doc, block)
               ? block
               : pugi::xml_node();
}

const char* relationshipId(const Document& doc, const pugi::xml_node& node)
{
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        const size_t colon = name.find(':');
        // Only prefixed "id" attributes are considered. The prefix is resolved from this node, so
        // a declaration on the node itself counts.
        if (colon == std::string_view::npos || name.substr(colon + 1) != "id") {
            continue;
        }
        const std::string_view ns = lookupNamespace(doc, node, name.substr(0, colon));
        if (ns == kRelNs || ns == kStrictRelNs) {
            return attribute.value();
        }
    }
    return nullptr;
}

int64_t offsetOf(const pugi::xml_node& node)
{
    // `offset_debug` points at the name, and results of 0 or below are passed through. For
    // example, "<row" at 10 has its name at 11, giving 10.
    const ptrdiff_t nameOffset = node.offset_debug();
    if (nameOffset <= 0) {
        return nameOffset;
    }
    // The name starts right after '<' (after "<!" for a doctype).
    return node.type() == pugi::node_doctype ? nameOffset - 2 : nameOffset - 1;
}

size_t endOfStartTag(std::string_view text, size_t start)
{
    // Quoted values are skipped whole, so a '>' inside an attribute value never ends the tag. An
    // unclosed quote or a missing '>' gives npos.
    for (size_t i = start + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == std::string_view::npos) {
                break;
            }
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

bool isSelfClosing(std::string_view text, size_t start)
{
    const size_t end = endOfStartTag(text, start);
    // `end - 2` is the character before '>'. For "<c/>" at 0, end is 4 and text[2] is '/'.
    return end != std::string_view::npos && text[end - 2] == '/';
}

size_t endOfElement(std::string_view text, size_t start)
{
    constexpr size_t npos = std::string_view::npos;
    // Comments, CDATA and processing instructions are skipped whole, so tags inside them never
    // change the depth. For "<a><b/></a>" from 0, "<a>" raises depth to 1, "<b/>" leaves it, and
    // "</a>" brings it back to 0, returning 11.
    int depth = 0;
    size_t i = start;
    while (i < text.size()) {
        if (text[i] != '<') {
            i = text.find('<', i);
            continue;
        }
        size_t next = npos;
        if (startsWith(text, i, "<!--")) {
            next = text.find("-->", i + 4);
            next = next == npos ? npos : next + 3;
        } else if (startsWith(text, i, "<![CDATA[")) {
            next = text.find("]]>", i + 9);
            next = next == npos ? npos : next + 3;
        } else if (startsWith(text, i, "<?")) {
            next = text.find("?>", i + 2);
            next = next == npos ? npos : next + 2;
        } else if (startsWith(text, i, "</")) {
            next = text.find('>', i + 2);
            next = next == npos ? npos : next + 1;
            if (--depth == 0) {
                return next;
            }
        } else {
            next = endOfStartTag(text, i);
            if (next != npos && text[next - 2] != '/') {
                ++depth;
            } else if (depth == 0) {
                return next;
            }
        }
        i = next;
    }
    return npos;
}

size_t closingTagStart(std::string_view text, size_t start)
{
    const size_t end = endOfElement(text, start);
    // For "<a>x</a>" this gives 4, the '<' of "</a>". For a self-closing element it gives the
    // element's own start.
    return end == std::string_view::npos ? end : text.rfind('<', end - 1);
}

size_t endOfName(std::string_view text, size_t start)
{
    // `start` is the '<', so the name is scanned from the next character.
    size_t i = start + 1;
    while (i < text.size() && !isSpace(text[i]) && text[i] != '/' && text[i] != '>') {
        ++i;
    }
    return i;
}

std::optional<RawAttribute> findAttribute(std::string_view text, size_t start, std::string_view name)
{
    size_t i = endOfName(text, start);
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        if (i >= text.size() || text[i] == '/' || text[i] == '>') {
            return std::nullopt;
        }
        RawAttribute attribute;
        attribute.nameStart = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '=') {
            ++i;
        }
        const std::string_view found = text.substr(attribute.nameStart, i - attribute.nameStart);
        // Searching for the quote rather than '=' allows spaces around '='. The offsets returned
        // span the raw value between the quotes, with no entity decoding.
        const size_t quote = text.find_first_of("\"'", i);
        if (quote == std::string_view::npos) {
            return std::nullopt;
        }
        attribute.valueStart = quote + 1;
        attribute.valueEnd = text.find(text[quote], attribute.valueStart);
        if (attribute.valueEnd == std::string_view::npos) {
            return std::nullopt;
        }
        if (found == name) {
            return attribute;
        }
        i = attribute.valueEnd + 1;
    }
    return std::nullopt;
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace xlsx::xml
