/*
 * Collects edits to a part's original text and applies them, streaming the untouched slices and
 * the new texts in offset order. The element helpers locate tags with the Xml.h functions, and
 * each change they make becomes an edit measured on the original text.
 */
#include "xlsx/Splice.h"

#include "xlsx/Xml.h"

#include <algorithm>

namespace xlsx {

bool EditList::apply(std::string_view original, std::string& out)
{
    // This is an upper bound, because the replaced lengths are not subtracted.
    size_t added = 0;
    for (const Edit& edit : m_edits) {
        added += edit.text.size();
    }
    out.clear();
    out.reserve(original.size() + added);
    return apply(original, [&](std::string_view piece) { out.append(piece); });
}

bool EditList::apply(std::string_view original, const std::function<void(std::string_view)>& sink)
{
    // Sorting moves the edits: the index of openings no longer holds.
    m_openings.clear();
    // Edits are mostly made front to back already; a stable sort of a sorted
    // list changes nothing, and skipping it spares its buffer (a worksheet of
    // a million painted cells: 30 MB).
    const auto byOffset = [](const Edit& a, const Edit& b) { return a.offset < b.offset; };
    if (!std::is_sorted(m_edits.begin(), m_edits.end(), byOffset)) {
        std::stable_sort(m_edits.begin(), m_edits.end(), byOffset);
    }
    // Checked before anything reaches the sink: a refused edit list must
    // not leave half a part behind.
    size_t end = 0;
    for (const Edit& edit : m_edits) {
        // Edits must lie inside the original and must not overlap. Zero-length inserts at the same
        // offset still pass.
        if (edit.offset < end || edit.offset + edit.length > original.size()) {
            return false;
        }
        end = edit.offset + edit.length;
    }
    size_t pos = 0;
    // Example: "abcdef" with an edit at offset 2, length 1, text "XY" gives "ab", "XY", "def",
    // which is "abXYdef".
    for (const Edit& edit : m_edits) {
        sink(original.substr(pos, edit.offset - pos));
        sink(edit.text);
        pos = edit.offset + edit.length;
    }
    sink(original.substr(pos));
    return true;
}

bool EditList::appendChildren(std::string_view text, size_t elementStart, const std::string& content)
{
    const size_t tagEnd = xml::endOfStartTag(text, elementStart);
    if (tagEnd == std::string_view::npos) {
        return false;
    }
    // tagEnd lies just past the '>', so a '/' two bytes back marks an empty element.
    if (text[tagEnd - 2] == '/') {
        const size_t opening = tagEnd - 2;
        // A later append to the same empty element goes before the closing tag of the edit already
        // made, which keeps the children in order.
        if (const auto it = m_openings.find(opening); it != m_openings.end()) {
            Edit& opened = m_edits[it->second];
            opened.text.insert(opened.text.size() - opened.closingLength, content);
            return true;
        }
        const size_t nameEnd = xml::endOfName(text, elementStart);
        const std::string closing = "</" + std::string(text.substr(elementStart + 1, nameEnd - elementStart - 1)) + ">";
        m_openings.emplace(opening, m_edits.size());
        // <row r="1"/> given <c/> becomes <row r="1"><c/></row>, and the closing tag keeps any
        // prefix.
        m_edits.push_back({opening, 2, ">" + content + closing, closing.size()});
        return true;
    }
    const size_t closing = xml::closingTagStart(text, elementStart);
    if (closing == std::string_view::npos) {
        return false;
    }
    insert(closing, content);
    return true;
}

bool EditList::prependChildren(std::string_view text, size_t elementStart, const std::string& content)
{
    const size_t tagEnd = xml::endOfStartTag(text, elementStart);
    if (tagEnd == std::string_view::npos) {
        return false;
    }
    // An empty element has no children to go before, so prepending is the same as appending.
    if (text[tagEnd - 2] == '/') {
        return appendChildren(text, elementStart, content);
    }
    insert(tagEnd, content);
    return true;
}

bool EditList::setAttribute(std::string_view text, size_t elementStart, std::string_view name, const std::string& value)
{
    if (const auto attribute = xml::findAttribute(text, elementStart, name)) {
        replace(attribute->valueStart, attribute->valueEnd - attribute->valueStart, xml::escape(value));
        return true;
    }
    const size_t tagEnd = xml::endOfStartTag(text, elementStart);
    if (tagEnd == std::string_view::npos) {
        return false;
    }
    // <c r="A1"/> with s set to 3 becomes <c r="A1" s="3"/>.
    const size_t at = text[tagEnd - 2] == '/' ? tagEnd - 2 : tagEnd - 1;
    insert(at, " " + std::string(name) + "=\"" + xml::escape(value) + "\"");
    return true;
}

// If the tag cannot be parsed, the element is returned unchanged.
std::string withAttribute(std::string element, std::string_view name, const std::string& value)
{
    EditList edits;
    std::string out;
    if (!edits.setAttribute(element, 0, name, value) || !edits.apply(element, out)) {
        return element;
    }
    return out;
}

}  // namespace xlsx
