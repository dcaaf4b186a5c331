#pragma once

#include "xlsx/Types.h"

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
    // For an element opened up: the length of its end tag at the end of
    // text, before which more content is joined.
    size_t closingLength = 0;
};

class EditList {
public:
    // Text to go in at offset; insertions at one offset go in in the order
    // they were made.
    void insert(size_t offset, std::string text) { m_edits.push_back({offset, 0, std::move(text), 0}); }
    void replace(size_t offset, size_t length, std::string text)
    {
        m_edits.push_back({offset, length, std::move(text), 0});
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
    std::vector<Edit> m_edits;
    // The elements opened up so far, by the offset of their "/>": more
    // content for one of them joins the edit that opened it.
    std::unordered_map<size_t, size_t> m_openings;  // offset -> index in m_edits
};

// Applies setAttribute to a standalone copy of an element's text.
std::string withAttribute(std::string element, std::string_view name, const std::string& value);

}  // namespace xlsx
