#pragma once

#include "xlsx/Xml.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The packaging layer: content types and relationships, with part names kept
// as zip entry names (no leading slash).
namespace xlsx {

struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // resolved part name; the raw target when external
    bool external = false;
};

// True when type is the relationship called name in either the transitional
// or the strict vocabulary.
bool relationshipIs(std::string_view type, std::string_view name);
bool isStrictRelationship(std::string_view type);
// The relationship type called name, in the strict or the transitional
// vocabulary.
std::string relationshipType(bool strict, std::string_view name);

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the package itself
// (empty name) gives "_rels/.rels".
std::string relationshipsPartOf(const std::string& partName);
// The part whose relationships relsPart holds: "xl/_rels/workbook.xml.rels"
// gives "xl/workbook.xml", "_rels/.rels" the package itself (empty); null
// when relsPart is not a relationships part.
std::optional<std::string> sourcePartOf(const std::string& relsPart);
// Null when the target climbs out of the package.
std::optional<std::string> resolveTarget(const std::string& sourcePart, std::string_view target);
std::string percentDecode(std::string_view text);

bool parseRelationships(const xml::Document& doc, const std::string& relsPart, const std::string& sourcePart,
                        std::vector<Relationship>& out, Error& error);
const Relationship* findRelationship(const std::vector<Relationship>& rels, std::string_view id);

class ContentTypes {
public:
    bool parse(const xml::Document& doc, const std::string& partName, Error& error);
    std::string typeOf(const std::string& partName) const;
    // Every part name an Override names, case folded and percent-decoded.
    std::vector<std::string> overriddenParts() const;

private:
    std::unordered_map<std::string, std::string> m_defaults;   // folded extension
    std::unordered_map<std::string, std::string> m_overrides;  // folded part name
};

}  // namespace xlsx
