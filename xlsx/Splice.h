#pragma once

#include "Types.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Changes to a part's text as byte ranges of the original: whatever no edit
// covers is written back exactly as it was read.
namespace xlsx {

struct Edit {
    size_t offset = 0;
    size_t length = 0;  // bytes of the original replaced
    std::string text;
    std::string closing;  // written after text: the end tag of an element opened up
};

class EditList {
public:
    // Text to go in at offset. Insertions at one offset are joined into one,
    // in the order they were made, so callers need not gather them first.
    void insert(size_t offset, std::string text);
    void replace(size_t offset, size_t length, std::string text)
    {
        m_edits.push_back({offset, length, std::move(text), {}});
    }
    bool empty() const { return m_edits.empty(); }
    // Edits at the same offset keep the order they were added in. False when
    // two edits overlap or one lies outside the text.
    bool apply(std::string_view original, std::string& out);
    // The same, handing the result to sink piece by piece.
    bool apply(std::string_view original, const std::function<void(std::string_view)>& sink);
    void reserve(size_t edits) { m_edits.reserve(edits); }

    // Puts content inside the element that starts at elementStart, after its
    // existing children; an empty element written as <x/> is opened up, once,
    // however much content later calls add to it.
    bool appendChildren(std::string_view text, size_t elementStart, const std::string& content);
    // The same, before its existing children.
    bool prependChildren(std::string_view text, size_t elementStart, const std::string& content);
    // Sets attribute name of the element starting at elementStart, adding it
    // at the end of the start tag when absent.
    bool setAttribute(std::string_view text, size_t elementStart, std::string_view name, const std::string& value);

private:
    using JoinIndex = std::unordered_map<size_t, size_t>;  // offset -> index in m_edits
    // Adds text to the edit that index has at offset; false when it has none.
    bool joinAt(JoinIndex& index, size_t offset, const std::string& text);

    std::vector<Edit> m_edits;
    // Kept apart: text inserted before an empty element's "/>" (an attribute)
    // is not content inside it.
    JoinIndex m_insertions;
    JoinIndex m_openings;
};

// Applies setAttribute to a standalone copy of an element's text.
std::string withAttribute(std::string element, std::string_view name, const std::string& value);

}  // namespace xlsx
