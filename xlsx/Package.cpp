/*
 * Maps between package part names and their relationship parts, resolves relationship targets into
 * part names in the zip's form, and reads the two packaging XML parts. parseRelationships uses
 * resolveTarget to turn each internal Target into a part name relative to its source part.
 * ContentTypes keys its maps by foldCase'd, percent-decoded names, so typeOf finds a part however
 * its name is escaped or cased, with Overrides taking precedence over extension Defaults.
 */
#include "xlsx/Package.h"

#include "xlsx/ZipArchive.h"

namespace xlsx {
namespace {

// A relationship type is its vocabulary's namespace, a slash and a name.
bool endsWithName(std::string_view type, std::string_view base, std::string_view name)
{
    // Three checks in one: the exact total length, base as the prefix, and a slash between base
    // and name; so for name "x", a type of base + "/xy" fails on length and base + "_x" fails on
    // the slash.
    return type.size() == base.size() + 1 + name.size() && type.substr(0, base.size()) == base &&
           type[base.size()] == '/' && type.substr(base.size() + 1) == name;
}

// The value of one hex digit in either case, or -1, which percentDecode takes as "not an escape".
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool relationshipIs(std::string_view type, std::string_view name)
{
    // Either vocabulary counts, so callers read strict and transitional packages alike.
    return endsWithName(type, xml::kRelNs, name) || endsWithName(type, xml::kStrictRelNs, name);
}

bool isStrictRelationship(std::string_view type)
{
    // Only the strict namespace followed by a slash and at least one more character matches; the
    // bare namespace, or it with a trailing slash and nothing after, does not.
    return type.substr(0, xml::kStrictRelNs.size()) == xml::kStrictRelNs && type.size() > xml::kStrictRelNs.size() &&
           type[xml::kStrictRelNs.size()] == '/';
}

std::string relationshipType(bool strict, std::string_view name)
{
    return std::string(strict ? xml::kStrictRelNs : xml::kRelNs) + "/" + std::string(name);
}

std::string relationshipsPartOf(const std::string& partName)
{
    // Example: "xl/workbook.xml" has its slash at 2, giving "xl/" + "_rels/" + "workbook.xml" +
    // ".rels"; a name with no slash, the empty package name included, gets "_rels/" at the top.
    const size_t slash = partName.rfind('/');
    if (slash == std::string::npos) {
        return "_rels/" + partName + ".rels";
    }
    return partName.substr(0, slash + 1) + "_rels/" + partName.substr(slash + 1) + ".rels";
}

std::optional<std::string> sourcePartOf(const std::string& relsPart)
{
    constexpr std::string_view kFolder = "_rels/";
    constexpr std::string_view kSuffix = ".rels";
    const size_t slash = relsPart.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The checks run on foldCase's copy, while the pieces returned are cut from relsPart itself
    // and keep its own letters.
    const std::string folded = foldCase(relsPart);
    // Needs "_rels/" right before the last name and ".rels" at its end. Example
    // "xl/_rels/workbook.xml.rels": nameStart is 9, the folder is "xl/", and the name keeps 26 - 9
    // - 5 = 12 characters, "workbook.xml"; for "_rels/.rels" both are empty, the package itself.
    if (nameStart < kFolder.size() || folded.compare(nameStart - kFolder.size(), kFolder.size(), kFolder) != 0 ||
        folded.size() < nameStart + kSuffix.size() ||
        folded.compare(folded.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return std::nullopt;
    }
    const std::string folder = relsPart.substr(0, nameStart - kFolder.size());
    return folder + relsPart.substr(nameStart, relsPart.size() - nameStart - kSuffix.size());
}

std::optional<std::string> resolveTarget(const std::string& sourcePart, std::string_view target)
{
    // A fragment names a place within a part, not a part, so it is cut off before resolving.
    target = target.substr(0, target.find('#'));
    std::string path;
    // A leading slash starts from the package root; otherwise the target is relative to the folder
    // holding sourcePart.
    if (!target.empty() && target.front() == '/') {
        path = std::string(target.substr(1));
    } else {
        const size_t slash = sourcePart.rfind('/');
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + std::string(target);
    }
    std::vector<std::string> segments;
    size_t start = 0;
    // Empty and "." segments are dropped, so doubled or trailing slashes vanish, and ".." removes
    // the last kept segment. Example: from "xl/drawings/d.xml", target "../media/a.png" keeps xl,
    // drawings, then ".." leaves xl, giving "xl/media/a.png".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." with nothing left to remove would leave the package, so no part name is
            // given.
            if (segments.empty()) {
                return std::nullopt;
            }
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string resolved;
    for (const std::string& segment : segments) {
        resolved += (resolved.empty() ? "" : "/") + segment;
    }
    return resolved;
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the '%'; otherwise the '%' is kept as it stands.
        // Example: "%20" gives 2 * 16 + 0 = 32, a space.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool parseRelationships(const xml::Document& doc, const std::string& relsPart, const std::string& sourcePart,
                        std::vector<Relationship>& out, Error& error)
{
    const pugi::xml_node root = doc.doc.document_element();
    // Any root other than Relationships fails the whole part; unknown children below it are merely
    // skipped.
    if (!xml::isNamed(root, "Relationships")) {
        error = {ErrorCode::MalformedXml, "relationships part has an unexpected root element", relsPart,
                 xml::offsetOf(root)};
        return false;
    }
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        if (!xml::isChildNamed(doc, node, "Relationship")) {
            continue;
        }
        Relationship rel;
        rel.id = node.attribute("Id").value();
        rel.type = node.attribute("Type").value();
        // Only the exact value "External" marks a target outside the package; a missing TargetMode
        // reads as pugixml's empty value, so internal.
        rel.external = std::string_view(node.attribute("TargetMode").value()) == "External";
        const std::string_view target = node.attribute("Target").value();
        if (rel.external) {
            rel.target = std::string(target);
        } else if (const auto resolved = resolveTarget(sourcePart, target)) {
            rel.target = *resolved;
        } else {
            // Harmless unless something follows it; a lookup then finds no part.
            rel.target.clear();
        }
        out.push_back(std::move(rel));
    }
    return true;
}

// A linear scan; with duplicate Ids the first in document order is found.
const Relationship* findRelationship(const std::vector<Relationship>& rels, std::string_view id)
{
    for (const Relationship& rel : rels) {
        if (rel.id == id) {
            return &rel;
        }
    }
    return nullptr;
}

bool ContentTypes::parse(const xml::Document& doc, const std::string& partName, Error& error)
{
    const pugi::xml_node root = doc.doc.document_element();
    if (!xml::isNamed(root, "Types")) {
        error = {ErrorCode::MalformedXml, "content types part has an unexpected root element", partName,
                 xml::offsetOf(root)};
        return false;
    }
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        if (xml::isChildNamed(doc, node, "Default")) {
            // A later Default for the same folded extension replaces an earlier one, and likewise
            // for Overrides.
            m_defaults[foldCase(node.attribute("Extension").value())] = node.attribute("ContentType").value();
        } else if (xml::isChildNamed(doc, node, "Override")) {
            std::string_view name = node.attribute("PartName").value();
            // Override names lose their leading slash and are percent-decoded and folded, the same
            // form typeOf builds from a zip entry name.
            if (!name.empty() && name.front() == '/') {
                name.remove_prefix(1);
            }
            m_overrides[foldCase(percentDecode(name))] = node.attribute("ContentType").value();
        }
    }
    return true;
}

std::vector<std::string> ContentTypes::overriddenParts() const
{
    std::vector<std::string> parts;
    // The names come in the hash map's order, which is unspecified.
    parts.reserve(m_overrides.size());
    for (const auto& [name, type] : m_overrides) {
        parts.push_back(name);
    }
    return parts;
}

std::string ContentTypes::typeOf(const std::string& partName) const
{
    const std::string folded = foldCase(percentDecode(partName));
    if (const auto it = m_overrides.find(folded); it != m_overrides.end()) {
        return it->second;
    }
    const size_t dot = folded.rfind('.');
    const size_t slash = folded.rfind('/');
    // The extension is used only when the last dot lies in the last segment: "xl/styles.xml" looks
    // up "xml", while "a.b/c", with its dot before the slash, or a name with no dot, gets the
    // empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    const auto it = m_defaults.find(folded.substr(dot + 1));
    return it == m_defaults.end() ? std::string() : it->second;
}

}  // namespace xlsx
