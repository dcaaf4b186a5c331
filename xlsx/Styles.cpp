/*
 * Reads a style sheet's fills and cell formats (cellXfs), hands out fill and format indices for
 * painting cells a solid indexed colour, and writes the additions back as edits to the original
 * text. read() records each table's offset and prefix, the plain solid colour of every fill and
 * the fillId of every format. It records in m_unpaintable the first markup-compatibility layout
 * that cannot be extended alike for every reader. paintedFormat and fillFor allocate indices after
 * the existing ones and reuse earlier allocations, and roomToPaint checks the totals against the
 * format limit. write() then appends to every copy of each table, or inserts a missing table, so
 * it must follow read and all allocation.
 */
#include "xlsx/Styles.h"

#include "xlsx/Splice.h"
#include "xlsx/Values.h"

#include <algorithm>

namespace xlsx {
namespace {

// Fills 0 and 1 are taken by the application (none and gray125) whatever the
// file says, so a fill for painting is never one of them.
constexpr uint32_t kReservedFills = 2;

bool hasOnlyAttribute(const pugi::xml_node& node, const char* name)
{
    // True only when the node has exactly one attribute and that attribute is the one named.
    const pugi::xml_attribute first = node.first_attribute();
    return first && std::string_view(first.name()) == name && !first.next_attribute();
}

// The indexed colour of a fill written exactly as painting writes it, else -1.
int32_t plainSolidColour(const xml::Document& doc, const pugi::xml_node& fill)
{
    // The fill itself has no attributes and a single patternFill child, which carries only
    // patternType="solid". Its first child is an fgColor with only an indexed attribute, and an
    // optional bgColor must be indexed="64" and come last.
    const pugi::xml_node pattern = fill.first_child();
    if (!xml::isChildNamed(doc, pattern, "patternFill") || pattern.next_sibling() || fill.first_attribute() ||
        !hasOnlyAttribute(pattern, "patternType") ||
        std::string_view(pattern.attribute("patternType").value()) != "solid") {
        return -1;
    }
    const pugi::xml_node fg = pattern.first_child();
    if (!xml::isChildNamed(doc, fg, "fgColor") || !hasOnlyAttribute(fg, "indexed") || fg.first_child()) {
        return -1;
    }
    const pugi::xml_node bg = fg.next_sibling();
    if (bg && (!xml::isChildNamed(doc, bg, "bgColor") || !hasOnlyAttribute(bg, "indexed") ||
               std::string_view(bg.attribute("indexed").value()) != "64" || bg.first_child() || bg.next_sibling())) {
        return -1;
    }
    uint32_t colour = 0;
    // A value that fails to parse, or is above 1000, gives -1, so any colour returned fits an
    // int32_t.
    if (!parseIndex(fg.attribute("indexed").value(), colour) || colour > 1000) {
        return -1;
    }
    return static_cast<int32_t>(colour);
}

std::string qualifiedPrefix(const pugi::xml_node& node)
{
    // Example: a node written as x:fills gives "x:", so new tags use the element's own prefix; an
    // unprefixed node gives "".
    const std::string_view prefix = xml::prefixOf(node);
    return prefix.empty() ? std::string() : std::string(prefix) + ":";
}

std::string withFill(std::string xf, uint32_t fillId)
{
    // Sets fillId and applyFill="1" on the copy, replacing either attribute if present or adding
    // it at the end of the start tag.
    return withAttribute(withAttribute(std::move(xf), "fillId", std::to_string(fillId)), "applyFill", "1");
}

std::string qualifiedName(std::string_view text, size_t start)
{
    // The name between '<' and its end. Example: "<mc:Choice Requires=...>" gives "mc:Choice",
    // used to close a copied tag.
    return std::string(text.substr(start + 1, xml::endOfName(text, start) - start - 1));
}

std::string fillText(const std::string& p, uint32_t indexedColour)
{
    // Writes the same shape plainSolidColour accepts, so a fill this writes is recognised as that
    // colour when the file is read again.
    return "<" + p + "fill><" + p + "patternFill patternType=\"solid\"><" + p + "fgColor indexed=\"" +
           std::to_string(indexedColour) + "\"/><" + p + "bgColor indexed=\"64\"/></" + p + "patternFill></" + p +
           "fill>";
}

}  // namespace

std::string Styles::minimalPart(std::string_view mainNamespace)
{
    // One font, the two reserved fills, one border, one cell style and one cell format, in the
    // namespace given.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"" +
           std::string(mainNamespace) +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family "
           "val=\"2\"/><scheme val=\"minor\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
           "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
           "<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles></styleSheet>";
}

bool Styles::read(const xml::Document& doc, const std::string& partName, Error& error)
{
    m_partName = partName;
    const pugi::xml_node root = doc.doc.document_element();
    const std::string_view ns = xml::namespaceOf(doc, root);
    if (!xml::isNamed(root, "styleSheet") || (ns != xml::kMainNs && ns != xml::kStrictMainNs)) {
        error = {ErrorCode::Unsupported, "style sheet has an unknown root element or namespace", partName,
                 xml::offsetOf(root)};
        return false;
    }
    // Both table prefixes start as the root's and are replaced by a table's own when that table is
    // found.
    m_prefix = qualifiedPrefix(root);
    m_fillsPrefix = m_prefix;
    m_cellXfsPrefix = m_prefix;
    m_rootOffset = static_cast<uint32_t>(xml::offsetOf(root));
    pugi::xml_node fills;
    pugi::xml_node cellXfs;
    bool anchorInBlock = false;  // where a missing table would go lies in one branch only
    for (const pugi::xml_node& node : xml::resolvedChildren(doc, root)) {
        if (xml::namespaceOf(doc, node) != ns) {
            continue;
        }
        const std::string_view name = xml::localName(node.name());
        const int64_t offset = xml::offsetOf(node);
        const bool inBlock = static_cast<bool>(xml::enclosingBlock(doc, node));
        // Later siblings overwrite the anchors. A missing fills table goes after the last numFmts
        // or fonts, and a missing cellXfs goes after the last of those or fills, borders or
        // cellStyleXfs.
        if (name == "numFmts" || name == "fonts") {
            m_fillsAfter = offset;
            m_cellXfsAfter = offset;
            anchorInBlock = inBlock;
        } else if (name == "fills" && !fills) {
            fills = node;
            m_fillsOffset = offset;
            m_cellXfsAfter = offset;
            anchorInBlock = inBlock;
            m_fillsPrefix = qualifiedPrefix(node);
            std::vector<pugi::xml_node> entries;
            tableEntries(doc, node, "fill", &entries);
            for (const pugi::xml_node& fill : entries) {
                // One value per entry, in index order: the colour of a plain solid fill, otherwise
                // -1.
                m_fillColours.push_back(plainSolidColour(doc, fill));
            }
        } else if (name == "borders" || name == "cellStyleXfs") {
            m_cellXfsAfter = offset;
            anchorInBlock = inBlock;
        } else if (name == "cellXfs" && !cellXfs) {
            cellXfs = node;
            m_cellXfsOffset = offset;
            m_cellXfsPrefix = qualifiedPrefix(node);
            std::vector<pugi::xml_node> nodes;
            // entries and nodes are filled in step, so nodes[i] is the element of entries[i].
            const std::vector<Entry> entries = tableEntries(doc, node, "xf", &nodes);
            for (size_t i = 0; i < entries.size(); ++i) {
                uint32_t fillId = 0;
                parseIndex(nodes[i].attribute("fillId").value(), fillId);
                m_formats.push_back({entries[i], fillId});
            }
        }
    }
    // Needs both tables, if found, so it runs after the loop.
    findCopies(doc, root, fills, "fills", "fill", m_fillCopies);
    findCopies(doc, root, cellXfs, "cellXfs", "xf", m_formatCopies);
    if (m_unpaintable.ok() && anchorInBlock && (!fills || !cellXfs)) {
        m_unpaintable = {ErrorCode::Unsupported,
                         "the style sheet lacks a table that would have to be added inside a markup-compatibility "
                         "block",
                         partName, xml::offsetOf(root)};
    }
    if (m_formats.empty()) {
        // No <cellXfs>, or one without a single <xf>: cells then all show the
        // application's default format 0, which the table will have to spell
        // out before any copy of it.
        m_implicitDefault = true;
        m_formats.push_back({});
    }
    return true;
}

// Applications count a table's entries through its markup-compatibility
// blocks, taking the branch they read of each. Painting appends after them
// and copies a format that lies in a block as the whole block, so that every
// reader finds the copy where it finds the original: that takes blocks whose
// branches each hold only entries, as many in each.
std::vector<Styles::Entry> Styles::tableEntries(const xml::Document& doc, const pugi::xml_node& table,
                                                std::string_view entry, std::vector<pugi::xml_node>* nodes)
{
    const std::string_view ns = xml::namespaceOf(doc, table);
    const auto isEntry = [&](const pugi::xml_node& node) {
        return xml::isNamed(node, entry) && xml::namespaceOf(doc, node) == ns;
    };
    std::vector<Entry> entries;
    const auto add = [&](const pugi::xml_node& node, Entry found) {
        entries.push_back(found);
        if (nodes) {
            nodes->push_back(node);
        }
    };
    // An entry directly in the table gets block -1. Entries in an AlternateContent block count
    // only from the branch this engine reads. Other children add nothing.
    for (pugi::xml_node node = table.first_child(); node; node = node.next_sibling()) {
        if (isEntry(node)) {
            add(node, {static_cast<uint32_t>(xml::offsetOf(node)), -1, 0});
            continue;
        }
        if (!xml::isAlternateContent(doc, node)) {
            continue;
        }
        const pugi::xml_node chosen = xml::chosenBranch(doc, node);
        const auto blockOffset = static_cast<uint32_t>(xml::offsetOf(node));
        Block block;
        bool plain = true;
        for (pugi::xml_node branch = node.first_child(); branch; branch = branch.next_sibling()) {
            if (branch.type() != pugi::node_element) {
                continue;
            }
            std::vector<uint32_t> offsets;
            for (pugi::xml_node inner = branch.first_child(); inner; inner = inner.next_sibling()) {
                if (inner.type() != pugi::node_element) {
                    continue;
                }
                // plain stays true only while every element in every branch is an entry.
                plain = plain && isEntry(inner);
                offsets.push_back(static_cast<uint32_t>(xml::offsetOf(inner)));
            }
            // Each branch keeps its offset and its elements' offsets in order, so mirroredBlock
            // can take the entry at the same position in each branch.
            block.branches.emplace_back(static_cast<uint32_t>(xml::offsetOf(branch)), std::move(offsets));
        }
        bool alike = plain;
        // Example: branches with 2 and 2 entries are alike; 2 and 1 are not. With no branches at
        // all, first is 0.
        const size_t first = block.branches.empty() ? 0 : block.branches.front().second.size();
        for (const auto& branch : block.branches) {
            alike = alike && branch.second.size() == first;
        }
        // A block no reader takes a branch of holds nothing for anyone only
        // when its branches are empty.
        alike = alike && (chosen || first == 0);
        if (!alike) {
            blockShapeFault(node, xml::localName(table.name()));
        }
        uint32_t position = 0;
        // With no chosen branch, chosen is a null pugixml node whose first_child is null, so the
        // block adds no entries.
        for (pugi::xml_node inner = chosen.first_child(); inner; inner = inner.next_sibling()) {
            if (isEntry(inner)) {
                add(inner, {static_cast<uint32_t>(xml::offsetOf(inner)), blockOffset, position++});
            }
        }
        // Every block is kept by its offset, faulty or not, for mirroredBlock to look up.
        m_blocks.emplace(blockOffset, std::move(block));
    }
    return entries;
}

void Styles::blockShapeFault(const pugi::xml_node& block, std::string_view table)
{
    // Only the first fault is kept, so it is the one reported.
    if (m_unpaintable.ok()) {
        m_unpaintable = {ErrorCode::Unsupported,
                         "a markup-compatibility block in the style sheet's <" + std::string(table) +
                             "> gives its readers different entries, so no index painting adds means the same to "
                             "all of them",
                         m_partName, xml::offsetOf(block)};
    }
}

void Styles::reserveNamedFormats(uint32_t highest)
{
    // An index past Excel's limit can never be one painting hands out.
    if (highest >= m_formats.size() && highest < kMaxCellFormats) {
        // Example: with 5 formats and highest 7, m_fillers becomes 3. formatCopies then writes
        // three default formats for indices 5 to 7 ahead of any new one.
        m_fillers = highest + 1 - static_cast<uint32_t>(m_formats.size());
    }
}

namespace {

// Every copy of the table the root or a markup-compatibility block directly
// under it holds, in any branch, read or not.
std::vector<pugi::xml_node> everyCopy(const xml::Document& doc, const pugi::xml_node& root, std::string_view name)
{
    // Looks in every branch, read or not, but only at the root's children and at the children of
    // branches of blocks directly under the root.
    const std::string_view ns = xml::namespaceOf(doc, root);
    const auto isTable = [&](const pugi::xml_node& node) {
        return xml::isNamed(node, name) && xml::namespaceOf(doc, node) == ns;
    };
    std::vector<pugi::xml_node> copies;
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        if (isTable(node)) {
            copies.push_back(node);
        } else if (xml::isAlternateContent(doc, node)) {
            for (pugi::xml_node branch = node.first_child(); branch; branch = branch.next_sibling()) {
                for (pugi::xml_node inner = branch.first_child(); inner; inner = inner.next_sibling()) {
                    if (isTable(inner)) {
                        copies.push_back(inner);
                    }
                }
            }
        }
    }
    return copies;
}

size_t branchCount(const pugi::xml_node& block)
{
    // Counts element children only, as tableEntries counts branches.
    size_t count = 0;
    for (pugi::xml_node node = block.first_child(); node; node = node.next_sibling()) {
        count += node.type() == pugi::node_element ? 1 : 0;
    }
    return count;
}

}  // namespace

// An application that reads another branch than this engine must find the
// same indices there: the table is extended alike in every branch of its
// block, which therefore must each hold one copy with as many entries.
// Anything else (a copy elsewhere, a branch without one, copies of different
// lengths) cannot be painted safely.
void Styles::findCopies(const xml::Document& doc, const pugi::xml_node& root, const pugi::xml_node& read,
                        std::string_view name, std::string_view entry, std::vector<TableCopy>& copies)
{
    const std::vector<pugi::xml_node> all = everyCopy(doc, root, name);
    const pugi::xml_node block = read ? xml::enclosingBlock(doc, read) : pugi::xml_node();
    const size_t entries = read ? tableEntries(doc, read, entry).size() : 0;
    // Inside a block there must be one copy per branch. Otherwise only the read copy may exist, or
    // none when no table was read.
    bool alike = block ? all.size() == branchCount(block) : all.size() == (read ? 1 : 0);
    for (const pugi::xml_node& copy : all) {
        if (copy == read) {
            continue;
        }
        TableCopy table{static_cast<uint32_t>(xml::offsetOf(copy)), tableEntries(doc, copy, entry)};
        // Example: a block with Choice and Fallback, each holding a fills table of 4 entries,
        // gives 2 copies for 2 branches. The other copy is in the same block under a different
        // branch, with 4 entries, so the tables stay alike.
        alike = alike && block && xml::enclosingBlock(doc, copy) == block && copy.parent() != read.parent() &&
                table.entries.size() == entries;
        copies.push_back(std::move(table));
    }
    if (!alike && m_unpaintable.ok()) {
        m_unpaintable = {ErrorCode::Unsupported,
                         "the style sheet's <" + std::string(name) +
                             "> lies in markup-compatibility branches that cannot be painted alike",
                         m_partName, read ? xml::offsetOf(read) : xml::offsetOf(root)};
    }
}

uint32_t Styles::firstNewFillId() const
{
    // New fills never go below index 2. Example: a file with one fill gets its first new fill at
    // 2, and write adds gray125 at 1.
    return std::max<uint32_t>(static_cast<uint32_t>(m_fillColours.size()), kReservedFills);
}

uint32_t Styles::fillFor(uint32_t indexedColour)
{
    // A plain solid fill already in the file, from index 2 on, is reused. Otherwise the colour's
    // place in m_newFills is used, appended if new. Example: 4 existing fills, m_newFills {9},
    // colour 10 gives position 1 and id 5.
    for (size_t id = kReservedFills; id < m_fillColours.size(); ++id) {
        if (m_fillColours[id] == static_cast<int32_t>(indexedColour)) {
            return static_cast<uint32_t>(id);
        }
    }
    const auto known = std::find(m_newFills.begin(), m_newFills.end(), indexedColour);
    const uint32_t position = static_cast<uint32_t>(known - m_newFills.begin());
    if (known == m_newFills.end()) {
        m_newFills.push_back(indexedColour);
    }
    return firstNewFillId() + position;
}

int32_t Styles::solidFillColour(uint32_t format) const
{
    uint32_t fillId = 0;
    if (format < m_formats.size()) {
        fillId = m_formats[format].fillId;
    } else if (format >= firstNewFormat() && format - firstNewFormat() < m_newFormats.size()) {
        fillId = m_newFormats[format - firstNewFormat()].second;
    } else {
        return -1;
    }
    // A reserved fill, or the placeholder for an implied format 0, paints nothing.
    if (fillId < kReservedFills || (m_implicitDefault && format == 0)) {
        return -1;
    }
    if (fillId < m_fillColours.size()) {
        return m_fillColours[fillId];
    }
    const uint32_t added = fillId - firstNewFillId();
    // The subtraction wraps when fillId is below firstNewFillId; the first comparison keeps such a
    // value from being used.
    return fillId >= firstNewFillId() && added < m_newFills.size() ? static_cast<int32_t>(m_newFills[added]) : -1;
}

int64_t Styles::existingFillFor(uint32_t indexedColour) const
{
    // The same lookup as fillFor, without allocating: -1 when the colour has no fill yet.
    for (size_t id = kReservedFills; id < m_fillColours.size(); ++id) {
        if (m_fillColours[id] == static_cast<int32_t>(indexedColour)) {
            return static_cast<int64_t>(id);
        }
    }
    const auto known = std::find(m_newFills.begin(), m_newFills.end(), indexedColour);
    return known == m_newFills.end() ? -1 : firstNewFillId() + (known - m_newFills.begin());
}

Error Styles::roomToPaint(const std::map<uint32_t, uint32_t>& cellsByFormat) const
{
    if (!m_unpaintable.ok()) {
        return m_unpaintable;
    }
    // White and red, as the file indexes them.
    constexpr uint32_t kColours[] = {9, 10};
    // The totals start from everything allocated so far; each of the two colours adds one fill
    // unless it already has one.
    size_t formats = firstNewFormat() + m_newFormats.size();
    size_t fills = firstNewFillId() + m_newFills.size();
    for (const uint32_t colour : kColours) {
        fills += existingFillFor(colour) < 0 ? 1 : 0;
    }
    for (const auto& [base, cells] : cellsByFormat) {
        size_t needed = 0;
        for (const uint32_t colour : kColours) {
            const int64_t fill = existingFillFor(colour);
            // Mirrors paintedFormat's two ways of reusing: the base already has the fill, or this
            // pair was already allocated.
            const bool reused = fill >= 0 && ((!m_implicitDefault && base < m_formats.size() &&
                                               m_formats[base].fillId == static_cast<uint32_t>(fill)) ||
                                              m_formatFor.count({base, static_cast<uint32_t>(fill)}));
            needed += reused ? 0 : 1;
        }
        // A base cannot need more new formats than it has cells. Example: a base used by one cell,
        // with neither colour reused, needs 2 but adds min(2, 1) = 1.
        formats += std::min<size_t>(needed, cells);
    }
    if (formats > kMaxCellFormats || fills > kMaxCellFormats) {
        // When both limits are exceeded, the message reports the format count.
        const bool byFormats = formats > kMaxCellFormats;
        return {ErrorCode::LimitExceeded,
                "painting would give the workbook " + std::to_string(byFormats ? formats : fills) +
                    (byFormats ? " cell formats" : " fills") + "; Excel opens at most " +
                    std::to_string(kMaxCellFormats),
                m_partName, -1};
    }
    return {};
}

uint32_t Styles::paintedFormat(uint32_t base, uint32_t indexedColour)
{
    const uint32_t fillId = fillFor(indexedColour);
    // A base that already uses the fill is returned as it is, except when format 0 is implied and
    // has to be written out.
    if (!m_implicitDefault && base < m_formats.size() && m_formats[base].fillId == fillId) {
        return base;
    }
    const auto key = std::make_pair(base, fillId);
    if (const auto it = m_formatFor.find(key); it != m_formatFor.end()) {
        return it->second;
    }
    // The pair is cached, so asking again for the same base and fill returns the same index.
    const uint32_t index = firstNewFormat() + static_cast<uint32_t>(m_newFormats.size());
    m_newFormats.push_back(key);
    m_formatFor.emplace(key, index);
    return index;
}

bool Styles::appendToTable(std::string_view original, EditList& edits, uint32_t table, const std::string& entries,
                           size_t count) const
{
    // count, the total after appending, is rewritten only where the table already has that
    // attribute.
    return edits.appendChildren(original, table, entries) &&
           (!xml::findAttribute(original, table, "count") ||
            edits.setAttribute(original, table, "count", std::to_string(count)));
}

bool Styles::write(std::string_view original, std::string& out, Error& error) const
{
    EditList edits;
    bool ok = true;
    if (!m_newFills.empty()) {
        const std::string& p = m_fillsOffset >= 0 ? m_fillsPrefix : m_prefix;
        std::string fills;
        static const char* const kReserved[] = {"none", "gray125"};
        // When the file has fewer than 2 fills, the missing reserved ones come first so that new
        // fills land at firstNewFillId. Example: a file with no fills gets none, gray125, then the
        // new ones.
        for (size_t id = m_fillColours.size(); id < kReservedFills; ++id) {
            fills += "<" + p + "fill><" + p + "patternFill patternType=\"" + kReserved[id] + "\"/></" + p + "fill>";
        }
        for (const uint32_t colour : m_newFills) {
            fills += fillText(p, colour);
        }
        const size_t count = firstNewFillId() + m_newFills.size();
        if (m_fillsOffset >= 0) {
            ok = appendToTable(original, edits, static_cast<uint32_t>(m_fillsOffset), fills, count);
            // The same text goes into every copy, so each branch gives the new fills the same
            // indices.
            for (const TableCopy& copy : m_fillCopies) {
                ok = ok && appendToTable(original, edits, copy.offset, fills, count);
            }
        } else {
            const std::string element = "<" + p + "fills count=\"" + std::to_string(count) + "\">" + fills + "</" + p +
                                        "fills>";
            // A missing table goes right after its anchor element, or else becomes the root's
            // first child.
            ok = m_fillsAfter >= 0
                     ? (edits.insert(xml::endOfElement(original, static_cast<size_t>(m_fillsAfter)), element), true)
                     : edits.prependChildren(original, m_rootOffset, element);
        }
    }
    if (ok && !m_newFormats.empty()) {
        const size_t count = firstNewFormat() + m_newFormats.size();
        if (m_cellXfsOffset >= 0) {
            std::vector<Entry> entries;
            // The read table's entries, indexed by format, so formatCopies can look up each base.
            for (const Format& format : m_formats) {
                entries.push_back(format.entry);
            }
            ok = appendToTable(original, edits, static_cast<uint32_t>(m_cellXfsOffset), formatCopies(original, entries),
                               count);
            for (const TableCopy& copy : m_formatCopies) {
                // Each copy is built from its own entries, so it keeps the attributes its branch
                // gives the base format.
                ok = ok && appendToTable(original, edits, copy.offset, formatCopies(original, copy.entries), count);
            }
        } else {
            const std::string element = "<" + m_prefix + "cellXfs count=\"" + std::to_string(count) + "\">" +
                                        formatCopies(original, {}) + "</" + m_prefix + "cellXfs>";
            ok = m_cellXfsAfter >= 0
                     ? (edits.insert(xml::endOfElement(original, static_cast<size_t>(m_cellXfsAfter)), element), true)
                     : edits.prependChildren(original, m_rootOffset, element);
        }
    }
    if (!ok || !edits.apply(original, out)) {
        error = {ErrorCode::MalformedXml, "cannot edit the style sheet", m_partName, -1};
        return false;
    }
    return true;
}

// The new cell formats as one table holds them: each a copy of that table's
// own base format (a branch may carry attributes of its own vocabulary)
// with the new fill, after the default formats that stand in for indices
// the workbook names but lacks.
std::string Styles::formatCopies(std::string_view original, const std::vector<Entry>& entries) const
{
    // The order written here (implied format 0, then fillers, then new formats) is the order in
    // which indices were handed out.
    const std::string& p = m_cellXfsOffset >= 0 ? m_cellXfsPrefix : m_prefix;
    const std::string defaultFormat = "<" + p + "xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
    // Format 0 first when the file leaves it implied: the copies come
    // after it, numbered from 1.
    std::string formats = m_implicitDefault ? defaultFormat : std::string();
    for (uint32_t n = 0; n < m_fillers; ++n) {
        formats += defaultFormat;
    }
    for (const auto& [base, fillId] : m_newFormats) {
        if (m_implicitDefault) {
            // With format 0 implied there is no written base to copy, so each new format is the
            // default one with the fill.
            formats += withFill(defaultFormat, fillId);
        } else if (entries[base].block >= 0) {
            // A base inside a block is copied as a whole block, so every reader finds the copy in
            // the branch it reads.
            formats += mirroredBlock(original, entries[base], fillId);
        } else {
            formats += editedEntry(original, entries[base].offset, fillId);
        }
    }
    return formats;
}

std::string Styles::editedEntry(std::string_view original, uint32_t offset, uint32_t fillId) const
{
    // The base entry's text, from its start to the end of its element, with the new fill set.
    return withFill(std::string(original.substr(offset, xml::endOfElement(original, offset) - offset)), fillId);
}

// The block that holds the base format, each branch cut down to its copy of
// that format with the new fill: the block's and the branches' own tags are
// kept, with the namespaces they declare.
std::string Styles::mirroredBlock(std::string_view original, const Entry& base, uint32_t fillId) const
{
    const auto block = static_cast<size_t>(base.block);
    // Example result: the AlternateContent start tag, then for each branch its start tag, its xf
    // at the base's position with the fill, and its end tag, then the block's end tag.
    std::string text(original.substr(block, xml::endOfStartTag(original, block) - block));
    for (const auto& [branch, entries] : m_blocks.at(static_cast<uint32_t>(base.block)).branches) {
        text += original.substr(branch, xml::endOfStartTag(original, branch) - branch);
        text += editedEntry(original, entries[base.position], fillId);
        text += "</" + qualifiedName(original, branch) + ">";
    }
    return text + "</" + qualifiedName(original, block) + ">";
}

}  // namespace xlsx
