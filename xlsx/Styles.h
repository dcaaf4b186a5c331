#pragma once

#include "xlsx/Splice.h"
#include "xlsx/Xml.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xlsx {

// The parts of the style sheet that painting touches: the fills and the cell
// formats. Painting never edits a format in place (other cells share it): it
// adds a copy carrying the new fill, shared by every cell painted alike.
class Styles {
public:
    bool read(const xml::Document& doc, const std::string& partName, Error& error);
    // A workbook without a style sheet: a minimal one in the given namespace
    // is read instead, and written out as a new part if painting needs it.
    static std::string minimalPart(std::string_view mainNamespace);

    uint32_t cellFormatCount() const { return static_cast<uint32_t>(m_formats.size()); }
    // The highest cell format index any cell, row or column of the workbook
    // names, existing or not. The formats painting adds come after it, so a
    // reference that names nothing today never comes to name a fill; the
    // indices in between are spelled out as the default format, which is
    // how applications show a format that does not exist. Called before any
    // painting.
    void reserveNamedFormats(uint32_t highest);
    // The cell format that shows format base with a solid fill of the file's
    // indexed colour.
    uint32_t paintedFormat(uint32_t base, uint32_t indexedColour);
    // The indexed colour of the plain solid fill format shows, as painting
    // writes it; -1 for any other fill or an unknown format.
    int32_t solidFillColour(uint32_t format) const;
    bool changed() const { return !m_newFills.empty() || !m_newFormats.empty(); }
    // Why painting cannot be done safely (ok when it can): the fills or the
    // cell formats sit in a markup-compatibility block whose branches could
    // not all be extended alike, and applications reading another branch
    // would see cells name formats it lacks.
    const Error& unpaintable() const { return m_unpaintable; }
    // Excel loads no workbook with more cell formats than this (its
    // documented limit); the fills table is held to the same bound.
    static constexpr size_t kMaxCellFormats = 64000;
    // Whether painting cells of these formats (format -> number of cells),
    // each white or red, keeps the tables painting grows within Excel's
    // limits; the fault otherwise. Counts the worst case: every cell may get
    // either colour.
    Error roomToPaint(const std::map<uint32_t, uint32_t>& cellsByFormat) const;
    // The part's new text; original is the text read() was given.
    bool write(std::string_view original, std::string& out, Error& error) const;

private:
    // An entry of a table as applications count it: a direct child, or one
    // in the branch read of a markup-compatibility block inside the table.
    struct Entry {
        uint32_t offset = 0;
        int64_t block = -1;     // the block holding it, when it lies in one
        uint32_t position = 0;  // its place among the entries of its branch
    };
    struct Format {
        Entry entry;
        uint32_t fillId = 0;
    };
    // A block inside a table: its branches, each with its entries' offsets.
    struct Block {
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> branches;
    };
    // One table as another branch of its markup-compatibility block holds
    // it: painting extends it alike.
    struct TableCopy {
        uint32_t offset = 0;
        std::vector<Entry> entries;
    };
    std::vector<Entry> tableEntries(const xml::Document& doc, const pugi::xml_node& table, std::string_view entry,
                                    std::vector<pugi::xml_node>* nodes = nullptr);
    void blockShapeFault(const pugi::xml_node& block, std::string_view table);
    uint32_t firstNewFormat() const { return static_cast<uint32_t>(m_formats.size()) + m_fillers; }
    std::string editedEntry(std::string_view original, uint32_t offset, uint32_t fillId) const;
    std::string mirroredBlock(std::string_view original, const Entry& base, uint32_t fillId) const;
    uint32_t fillFor(uint32_t indexedColour);
    // The fill id painting would use for the colour, when it has one yet.
    int64_t existingFillFor(uint32_t indexedColour) const;
    uint32_t firstNewFillId() const;
    void findCopies(const xml::Document& doc, const pugi::xml_node& root, const pugi::xml_node& read,
                    std::string_view name, std::string_view entry, std::vector<TableCopy>& copies);
    std::string formatCopies(std::string_view original, const std::vector<Entry>& entries) const;
    bool appendToTable(std::string_view original, EditList& edits, uint32_t table, const std::string& entries,
                       size_t count) const;

    std::string m_partName;
    std::string m_prefix;         // "x:" when the sheet's elements carry one
    std::string m_fillsPrefix;    // the prefix <fills> itself carries, for its new entries
    std::string m_cellXfsPrefix;  // and <cellXfs>
    uint32_t m_rootOffset = 0;
    int64_t m_fillsOffset = -1;
    int64_t m_cellXfsOffset = -1;
    int64_t m_fillsAfter = -1;           // where a missing <fills> would go
    int64_t m_cellXfsAfter = -1;         // where a missing <cellXfs> would go
    std::vector<int32_t> m_fillColours;  // indexed colour of each plain solid fill, else -1
    std::vector<Format> m_formats;
    std::map<uint32_t, Block> m_blocks;  // by offset
    uint32_t m_fillers = 0;              // default formats before the painted ones
    // Format 0 is the application's default, not an <xf> of the file.
    bool m_implicitDefault = false;
    std::vector<uint32_t> m_newFills;
    std::vector<std::pair<uint32_t, uint32_t>> m_newFormats;  // base format, fill id
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> m_formatFor;
    std::vector<TableCopy> m_fillCopies;
    std::vector<TableCopy> m_formatCopies;
    Error m_unpaintable;
};

}  // namespace xlsx
