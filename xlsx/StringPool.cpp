/*
 * Keeps every text back to back in one character buffer, with a vector of running end offsets, so
 * text i runs from the end of text i-1 to its own end. readSharedStrings parses the shared string
 * table part and adds one pool entry for each si element, in file order, which is what makes the
 * file's indices and the pool's agree.
 */
#include "xlsx/StringPool.h"

#include "xlsx/PullReader.h"
#include "xlsx/Values.h"
#include "xlsx/Xml.h"

namespace xlsx {

// Returns the index of the new text. An empty text still takes an index, its end equal to the one
// before. Example: add("ab") then add("c") leaves ends {2,3} and returns 0, then 1.
uint32_t StringPool::add(std::string_view text)
{
    m_chars.append(text);
    m_ends.push_back(m_chars.size());
    return static_cast<uint32_t>(m_ends.size() - 1);
}

uint32_t StringPool::addXstring(std::string_view text)
{
    // Only a text that contains "_x" goes through unescapeXstring; any other is stored as given.
    return text.find("_x") == std::string_view::npos ? add(text) : add(unescapeXstring(text));
}

std::string_view StringPool::get(uint32_t index) const
{
    // Example: with ends {2,3}, get(1) starts at 2 with length 1, giving "c". Nothing checks the
    // index, so it must be below size().
    const uint64_t begin = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_chars).substr(begin, m_ends[index] - begin);
}

bool readSharedStrings(std::string_view text, const std::string& partName, StringPool& pool, Error& error,
                       const std::atomic<bool>* cancel)
{
    if (!xml::checkEncoding(text, partName, error)) {
        return false;
    }
    xml::PullReader reader(text, partName, cancel);
    if (reader.next() != xml::PullReader::Token::Start) {
        error = reader.error();
        return false;
    }
    const std::string_view ns = reader.namespaceUri();
    if (reader.localName() != "sst" || (ns != xml::kMainNs && ns != xml::kStrictMainNs)) {
        error = {ErrorCode::Unsupported, "shared string table has an unknown root element or namespace", partName,
                 static_cast<int64_t>(reader.offset())};
        return false;
    }
    std::string item;
    const bool ok = xml::forEachChild(reader, ns, error, [&](std::string_view name) {
        // Children other than si are skipped; returning true carries on with the next child.
        if (!xml::same(name, "si")) {
            return true;
        }
        // Checked before adding, so no index ever has to exceed what a uint32_t can hold.
        if (pool.size() == UINT32_MAX) {
            error = {ErrorCode::LimitExceeded, "too many shared strings", partName,
                     static_cast<int64_t>(reader.offset())};
            return false;
        }
        // One buffer serves every entry, cleared before each one.
        item.clear();
        if (!xml::readRichText(reader, ns, item, error)) {
            return false;
        }
        pool.addXstring(item);
        return true;
    });
    if (!ok) {
        return false;
    }
    // After the root element the reader must reach the end of the document; any other token
    // reports the reader's error.
    if (reader.next() != xml::PullReader::Token::Done) {
        error = reader.error();
        return false;
    }
    return true;
}

}  // namespace xlsx
