#include "StringPool.h"

#include "Values.h"

namespace xlsx {

uint32_t StringPool::add(std::string_view text)
{
    m_chars.append(text);
    m_ends.push_back(m_chars.size());
    return static_cast<uint32_t>(m_ends.size() - 1);
}

std::string_view StringPool::get(uint32_t index) const
{
    const uint64_t begin = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_chars).substr(begin, m_ends[index] - begin);
}

std::string richText(const pugi::xml_node& item)
{
    std::string text;
    for (pugi::xml_node node = item.first_child(); node; node = node.next_sibling()) {
        if (xml::isChildNamed(node, "t")) {
            text += xml::textOf(node);
        } else if (xml::isChildNamed(node, "r")) {
            text += xml::textOf(xml::child(node, "t"));
        }
    }
    return unescapeXstring(text);
}

bool readSharedStrings(const xml::Document& doc, const std::string& partName, StringPool& pool, Error& error)
{
    const pugi::xml_node root = doc.doc.document_element();
    const std::string_view ns = xml::namespaceOf(root);
    if (!xml::isNamed(root, "sst") || (ns != xml::kMainNs && ns != xml::kStrictMainNs)) {
        error = {ErrorCode::Unsupported, "shared string table has an unknown root element or namespace", partName,
                 xml::offsetOf(root)};
        return false;
    }
    for (pugi::xml_node item = root.first_child(); item; item = item.next_sibling()) {
        if (xml::isChildNamed(item, "si")) {
            if (pool.size() == UINT32_MAX) {
                error = {ErrorCode::LimitExceeded, "too many shared strings", partName, xml::offsetOf(item)};
                return false;
            }
            pool.add(richText(item));
        }
    }
    return true;
}

}  // namespace xlsx
