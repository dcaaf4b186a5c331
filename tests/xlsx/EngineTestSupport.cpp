/*
 * Builds spreadsheet packages for engine tests entirely from strings, and reads finished zips
 * back. bookParts assembles a workbook's Parts list: content types, relationships, the workbook,
 * one sheetXml per SheetInput, sharedStringsXml and styles. withPart and partText edit or look up
 * one entry of that list, and writeZip stores the list as a zip in list order. rawEntries,
 * entryNames and entryText each open a zip read-only through openZip and discard the handle
 * afterwards; they return stored bytes with method and CRC, names in archive order, and one
 * entry's decompressed text. No state is shared between calls.
 */
#include "tests/xlsx/EngineTestSupport.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace enginetest {

// The count on each collection matches the children listed. cellXfs entry 1 refers to the custom
// number format 164 declared in numFmts, so the two must change together. Font 1, fill 2 and
// border 1 are used only by xf 2; the first two fills are the none and gray125 patterns that come
// before the solid one.
const char* const kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FF0000FF\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/><bgColor indexed=\"64\"/></patternFill></fill>"
    "</fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"><color auto=\"1\"/></left><right/><top/><bottom style=\"double\"/><diagonal/>"
    "</border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"49\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" "
    "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\" applyProtection=\"1\">"
    "<alignment horizontal=\"center\" vertical=\"top\" wrapText=\"1\"/><protection locked=\"0\" hidden=\"1\"/></xf>"
    "<xf numFmtId=\"10\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

namespace {

// Prepended to every generated part; the sheet, shared-string, content-type, workbook and
// relationship builders all start from it.
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Replaces only &, < and ", so > and ' pass through unchanged. That keeps text valid inside
// element content and double-quoted attributes, the only places the builders put it. Example:
// a"b<c becomes a&quot;b&lt;c.
std::string escapeXml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Throws instead of using a gtest ASSERT because fatal gtest assertions can only return from void
// functions, and these readers return values.
zip_t* openZip(const fs::path& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        throw std::runtime_error("cannot open zip " + path.string());
    }
    return archive;
}

}  // namespace

// ZIP_TRUNCATE replaces any existing file at path, and entries are added in the order of parts,
// which is the archive order entryNames later reports. zip_source_buffer is given freep 0, so
// libzip borrows each content buffer instead of owning it. The strings in parts must therefore
// stay alive and unchanged until zip_close, which is when the data is read and compressed. A
// failed ASSERT returns from writeZip at once, and the calling test goes on unless it checks for a
// fatal failure.
void writeZip(const fs::path& path, const Parts& parts, const ZipOptions& options)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : parts) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << name;
        // Compression is chosen per entry after adding it; with store the bytes are kept as given,
        // so rawEntries shows the part text itself as the compressed bytes.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 options.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // zip_close is where the file is actually written; a nonzero result means no zip was produced,
    // and zip_strerror reads the reason from the still-valid handle.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Pieces are concatenated without any checking, so before and after must be whole elements. With
// empty before and after and sheetData <row r="1"/>, the result is the declaration followed by
// <worksheet xmlns="..."><sheetData><row r="1"/></sheetData></worksheet>. Passing kStrictMainNs as
// ns gives a strict-namespace sheet.
std::string sheetXml(const SheetInput& sheet, const std::string& ns)
{
    return std::string(kDecl) + "<worksheet xmlns=\"" + ns + "\">" + sheet.before + "<sheetData>" + sheet.sheetData +
           "</sheetData>" + sheet.after + "</worksheet>";
}

// count and uniqueCount are both set to items.size(), so repeated items are still declared as
// unique entries.
std::string sharedStringsXml(const std::vector<std::string>& items, const std::string& ns)
{
    std::string xml = std::string(kDecl) + "<sst xmlns=\"" + ns + "\" count=\"" + std::to_string(items.size()) +
                      "\" uniqueCount=\"" + std::to_string(items.size()) + "\">";
    for (const std::string& item : items) {
        // An item starting with < is taken as ready-made si content and inserted unescaped; any
        // other item is escaped and wrapped in a single t element. Example: a&b gives
        // <si><t>a&amp;b</t></si>, while <r><t>x</t></r> gives <si><r><t>x</t></r></si>.
        xml += item.rfind("<", 0) == 0 ? "<si>" + item + "</si>" : "<si><t>" + escapeXml(item) + "</t></si>";
    }
    return xml + "</sst>";
}

// Sheet i (counting from zero) becomes xl/worksheets/sheet{i+1}.xml, with sheetId and relationship
// id rId{i+1}. Shared strings and styles use rIdS and rIdY, which can never equal a numbered sheet
// id. The workbook and its relationships always use kMainNs and kRelNs, and each sheet gets
// sheetXml's default namespace. With no sheets, the workbook still has an empty sheets element.
Parts bookParts(const std::vector<SheetInput>& sheets, const std::vector<std::string>& sharedStrings,
                const std::string& styles)
{
    std::string types = std::string(kDecl) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/"
                        "vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string workbook = std::string(kDecl) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
                           "\"><sheets>";
    std::string rels = std::string(kDecl) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    Parts parts;
    for (size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        workbook += "<sheet name=\"" + escapeXml(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheetXml(sheets[i]));
    }
    // Added only for a non-empty list, so an empty list leaves out the part, its content-type
    // override and its relationship together.
    if (!sharedStrings.empty()) {
        types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
        rels += "<Relationship Id=\"rIdS\" Type=\"" + std::string(kRelNs) +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        parts.emplace_back("xl/sharedStrings.xml", sharedStringsXml(sharedStrings));
    }
    // The default styles argument is kStyles; an empty string leaves out the styles part, its
    // override and its relationship.
    if (!styles.empty()) {
        types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
        rels += "<Relationship Id=\"rIdY\" Type=\"" + std::string(kRelNs) + "/styles\" Target=\"styles.xml\"/>";
        parts.emplace_back("xl/styles.xml", styles);
    }
    // The four package parts come first in the returned list, followed by the sheets, shared
    // strings and styles in that order, so writeZip stores [Content_Types].xml as the first entry.
    Parts book = {
        {"[Content_Types].xml", types + "</Types>"},
        {"_rels/.rels", std::string(kDecl) +
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"" +
                            kRelNs +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                            "</Relationships>"},
        {"xl/workbook.xml", workbook + "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", rels + "</Relationships>"},
    };
    book.insert(book.end(), parts.begin(), parts.end());
    return book;
}

// parts is taken by value, so the caller's list is untouched and the edited copy is returned. Only
// the first entry with a matching name is changed, and empty text removes it. A name not found is
// appended at the end, unless text is empty, in which case the copy comes back unchanged.
Parts withPart(Parts parts, const std::string& name, const std::string& text)
{
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (it->first == name) {
            if (text.empty()) {
                // erase invalidates it, which is why the function returns straight after instead
                // of continuing the loop.
                parts.erase(it);
            } else {
                it->second = text;
            }
            return parts;
        }
    }
    if (!text.empty()) {
        parts.emplace_back(name, text);
    }
    return parts;
}

// Returns the first match; a missing part and a part with empty text both give an empty string.
std::string partText(const Parts& parts, const std::string& name)
{
    for (const auto& [partName, text] : parts) {
        if (partName == name) {
            return text;
        }
    }
    return {};
}

// The map is keyed by entry name, so the result is ordered by name rather than archive order;
// entryNames gives the archive order. method and crc come from zip_stat_index without
// decompressing anything.
std::map<std::string, RawEntry> rawEntries(const fs::path& path)
{
    zip_t* archive = openZip(path);
    std::map<std::string, RawEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_index(archive, index, 0, &stat);
        RawEntry entry;
        entry.method = stat.comp_method;
        entry.crc = stat.crc;
        // ZIP_FL_COMPRESSED reads the bytes as stored: a deflated entry yields its deflate stream,
        // a stored entry its plain content. If the entry cannot be opened, the loop is skipped and
        // the entry is kept with empty bytes but its method and crc.
        zip_file_t* file = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
        char buffer[65536];
        zip_int64_t n = 0;
        while (file && (n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            entry.compressed.append(buffer, static_cast<size_t>(n));
        }
        if (file) {
            zip_fclose(file);
        }
        // A repeated name overwrites the earlier entry in the map.
        entries[stat.name] = std::move(entry);
    }
    // zip_discard closes the handle without writing anything back, matching the read-only open.
    zip_discard(archive);
    return entries;
}

// Names come in archive index order, which for a file from writeZip is the order of its Parts.
std::vector<std::string> entryNames(const fs::path& path)
{
    zip_t* archive = openZip(path);
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_discard(archive);
    return names;
}

// Returns the decompressed content of the named entry; a missing entry gives an empty string
// rather than an error, just as an empty entry does.
std::string entryText(const fs::path& path, const std::string& name)
{
    zip_t* archive = openZip(path);
    std::string text;
    if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
        char buffer[65536];
        zip_int64_t n = 0;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        zip_fclose(file);
    }
    zip_discard(archive);
    return text;
}

}  // namespace enginetest
