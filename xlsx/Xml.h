#pragma once

#include "xlsx/Types.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// XML as the engine reads it: pugixml parses a part in place so that every
// node's position in the buffer is its byte offset in the part, which is what
// the writer needs to splice changes into the original text.
namespace xlsx::xml {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kMarkupCompatibilityNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";

struct Document {
    std::string buffer;  // parsed in place: holds decoded text, not the part's bytes
    pugi::xml_document doc;
    // Every namespace declaration, by the element that makes it and the
    // prefix it binds (empty for the default namespace), filled by parse():
    // finding a prefix's namespace then takes a step per ancestor instead of
    // a scan of each one's attributes, of which a hostile element may have
    // hundreds of thousands. Ordered, so that no choice of names degrades it.
    std::map<std::pair<const pugi::xml_node_struct*, std::string_view>, std::string_view> bindings;
};

// Parses text (UTF-8 only) into out. A DTD is refused outright: entities are
// never expanded and no external subset is ever fetched. A raised cancel
// flag stops the parsing with ErrorCode::Cancelled.
bool parse(std::string text, const std::string& partName, Document& out, Error& error,
           const std::atomic<bool>* cancel = nullptr);

std::string_view localName(const char* qualifiedName);
bool isNamed(const pugi::xml_node& node, std::string_view local);
// isNamed, and in the namespace of its parent: an element of another
// vocabulary that happens to share the name is not the one looked for. The
// node belongs to doc, as do the nodes of the functions below.
bool isChildNamed(const Document& doc, const pugi::xml_node& node, std::string_view local);
// The first such child.
pugi::xml_node child(const Document& doc, const pugi::xml_node& parent, std::string_view local);
// The namespace URI bound to the node's prefix in scope, or empty.
std::string_view namespaceOf(const Document& doc, const pugi::xml_node& node);
std::string_view prefixOf(const pugi::xml_node& node);
// The value of the attribute with this local name whose prefix is bound to one
// of the two relationship namespaces (r:id and its strict twin).
const char* relationshipId(const Document& doc, const pugi::xml_node& node);
// Markup compatibility: an mc:AlternateContent block offers the same content
// in several branches, mc:Choice elements that each require vocabularies
// (Requires="x14 x15", by prefix) and an mc:Fallback. Applications read the
// first Choice whose vocabularies they all understand, else the Fallback,
// else nothing. This engine understands SpreadSheetML and the relationships
// vocabulary, in both their forms, and nothing else.
bool isAlternateContent(const Document& doc, const pugi::xml_node& node);
// The branch applications read; null when they read none.
pugi::xml_node chosenBranch(const Document& doc, const pugi::xml_node& block);
// The element children of parent as applications see them: each
// AlternateContent block replaced, recursively, by its chosen branch's
// children.
std::vector<pugi::xml_node> resolvedChildren(const Document& doc, const pugi::xml_node& parent);
// The first of them named local in the namespace of parent.
pugi::xml_node resolvedChild(const Document& doc, const pugi::xml_node& parent, std::string_view local);
// The AlternateContent block holding node, when node is a direct child of
// one of its branches; null otherwise.
pugi::xml_node enclosingBlock(const Document& doc, const pugi::xml_node& node);

// Byte offset of the node's '<' in the part.
int64_t offsetOf(const pugi::xml_node& node);

// Raw scanning of well-formed text (already checked by parse), for edits.
// start is the offset of an element's '<'.
size_t endOfStartTag(std::string_view text, size_t start);  // just past '>'
bool isSelfClosing(std::string_view text, size_t start);
size_t endOfElement(std::string_view text, size_t start);  // just past the element
// Offset of the element's closing tag '<' (only for non-self-closing ones).
size_t closingTagStart(std::string_view text, size_t start);
size_t endOfName(std::string_view text, size_t start);

struct RawAttribute {
    size_t nameStart = 0;
    size_t valueStart = 0;  // just after the opening quote
    size_t valueEnd = 0;    // at the closing quote
};
std::optional<RawAttribute> findAttribute(std::string_view text, size_t start, std::string_view name);

std::string escape(std::string_view text);

}  // namespace xlsx::xml
