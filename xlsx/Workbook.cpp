#include "xlsx/Workbook.h"

#include "xlsx/AtomicFile.h"
#include "xlsx/Cancel.h"
#include "xlsx/ChunkedDeflate.h"
#include "xlsx/Package.h"
#include "xlsx/Parallel.h"
#include "xlsx/SheetData.h"
#include "xlsx/SheetFormulas.h"
#include "xlsx/Splice.h"
#include "xlsx/StringPool.h"
#include "xlsx/Styles.h"
#include "xlsx/Values.h"
#include "xlsx/Xml.h"
#include "xlsx/ZipArchive.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace xlsx {
namespace {

// ECMA-376 ST_SheetState names the values exactly, case and all.
SheetState sheetStateOf(std::string_view value)
{
    if (value == "hidden") {
        return SheetState::Hidden;
    }
    if (value == "veryHidden") {
        return SheetState::VeryHidden;
    }
    return SheetState::Visible;
}

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

constexpr std::string_view kWorkbookTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
};
constexpr std::string_view kBinaryWorkbookType = "application/vnd.ms-excel.sheet.binary.macroEnabled.main";
constexpr std::string_view kStylesType = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

}  // namespace

class WorkbookData {
public:
    OpenOptions options;
    std::unique_ptr<ZipArchive> zip;
    std::string workbookPart;
    std::string workbookRelsPart;
    std::string mainNamespace;
    bool strict = false;
    bool date1904 = false;
    StringPool strings;
    Styles styles;
    std::string stylesPart;         // empty when the workbook has none
    std::string synthesizedStyles;  // the style sheet read in its place
    uint64_t inflatedAtOpen = 0;

    std::optional<size_t> locate(const std::string& name) const
    {
        if (auto index = zip->find(name)) {
            return index;
        }
        return zip->find(percentDecode(name));
    }

    template <typename Buffer>
    bool readPart(const std::string& name, Buffer& out, Error& error) const
    {
        const auto index = locate(name);
        if (!index) {
            error = {ErrorCode::MissingPart, "the workbook lacks part " + name, name, -1};
            return false;
        }
        return zip->read(*index, options, out, error);
    }

    bool parsePart(const std::string& name, xml::Document& doc, Error& error) const
    {
        std::string text;
        return readPart(name, text, error) && xml::parse(std::move(text), name, doc, error, options.cancel);
    }

    bool open(const std::string& path, std::vector<std::unique_ptr<SheetData>>& sheets, Error& error);
    bool listWorksheets(const xml::Document& doc, const std::vector<Relationship>& rels,
                        std::vector<std::unique_ptr<SheetData>>& sheets, Error& error) const;
    bool readSheets(std::vector<std::unique_ptr<SheetData>>& sheets, const SheetContext& context, Error& error);
    bool computeSheetFormulas(const std::vector<std::unique_ptr<SheetData>>& sheets, Error& error) const;
    Error save(const std::string& path, const std::vector<const SheetData*>& sheets, const std::atomic<bool>* cancel);

private:
    bool findWorkbookPart(Error& error);
    bool readStyles(const std::vector<Relationship>& rels, Error& error);
    bool readSharedStrings(const std::vector<Relationship>& rels, uint32_t& count, Error& error);
    bool partNamesInUse(std::set<std::string>& names, Error& error) const;
    bool relationshipIdsInUse(std::set<std::string>& ids, Error& error) const;
    bool addStylesPart(const std::string& content, std::map<size_t, ZipArchive::Deflated>& replaced,
                       std::vector<ZipArchive::NewEntry>& added, Error& error) const;
    bool appendToRoot(const std::string& part, const std::string& element, std::string& out, Error& error) const;
    bool saveSheet(const SheetData& sheet, ByteBuffer& original, DeflateQueue& queue, ZipArchive::Deflated& out,
                   Error& error, const std::atomic<bool>* cancel) const;
    Error writeSave(const std::string& path, const std::vector<const SheetData*>& sheets,
                    const std::atomic<bool>* cancel);
    Error firstUnreadableEntry(const std::map<size_t, ZipArchive::Deflated>& replaced) const;
    void releaseBuffers();

    // Per worker: the inflated text of a part, kept from part to part so that
    // each sheet does not fault in fresh memory.
    std::array<ByteBuffer, kMaxWorkers> m_buffers;
};

namespace {

// Gathers every attribute value of the elements it walks.
class AttributeValues : public pugi::xml_tree_walker {
public:
    explicit AttributeValues(std::set<std::string>& values) : m_values(values) {}
    bool for_each(pugi::xml_node& node) override
    {
        for (const pugi::xml_attribute& attribute : node.attributes()) {
            m_values.insert(attribute.value());
        }
        return true;
    }

private:
    std::set<std::string>& m_values;
};

const Relationship* firstOfType(const std::vector<Relationship>& rels, std::string_view name)
{
    for (const Relationship& rel : rels) {
        if (!rel.external && relationshipIs(rel.type, name)) {
            return &rel;
        }
    }
    return nullptr;
}

}  // namespace

bool WorkbookData::findWorkbookPart(Error& error)
{
    xml::Document typesDoc;
    ContentTypes types;
    if (!parsePart(std::string(kContentTypesPart), typesDoc, error) ||
        !types.parse(typesDoc, std::string(kContentTypesPart), error)) {
        return false;
    }
    xml::Document relsDoc;
    std::vector<Relationship> rels;
    const std::string relsPart = relationshipsPartOf("");
    if (!parsePart(relsPart, relsDoc, error) || !parseRelationships(relsDoc, relsPart, "", rels, error)) {
        return false;
    }
    const Relationship* office = firstOfType(rels, "officeDocument");
    if (!office) {
        error = {ErrorCode::MissingPart, "the package names no workbook part", relsPart, -1};
        return false;
    }
    workbookPart = office->target;
    strict = isStrictRelationship(office->type);
    const std::string type = types.typeOf(workbookPart);
    if (type == kBinaryWorkbookType) {
        error = {ErrorCode::Unsupported, "binary workbooks (.xlsb) cannot be read", workbookPart, -1};
        return false;
    }
    if (std::find(std::begin(kWorkbookTypes), std::end(kWorkbookTypes), type) == std::end(kWorkbookTypes)) {
        error = {ErrorCode::Unsupported, "the main part is not a workbook (content type \"" + type + "\")",
                 workbookPart, -1};
        return false;
    }
    return true;
}

bool WorkbookData::readSharedStrings(const std::vector<Relationship>& rels, uint32_t& count, Error& error)
{
    const Relationship* rel = firstOfType(rels, "sharedStrings");
    if (!rel) {
        return true;
    }
    ByteBuffer& text = m_buffers[0];
    if (!readPart(rel->target, text, error) ||
        !xlsx::readSharedStrings(text.view(), rel->target, strings, error, options.cancel)) {
        return false;
    }
    strings.shrink();
    count = strings.size();
    return true;
}

bool WorkbookData::readStyles(const std::vector<Relationship>& rels, Error& error)
{
    xml::Document doc;
    if (const Relationship* rel = firstOfType(rels, "styles")) {
        stylesPart = rel->target;
        return parsePart(stylesPart, doc, error) && styles.read(doc, stylesPart, error);
    }
    synthesizedStyles = Styles::minimalPart(mainNamespace);
    return xml::parse(synthesizedStyles, "styles.xml", doc, error) && styles.read(doc, "styles.xml", error);
}

bool WorkbookData::open(const std::string& path, std::vector<std::unique_ptr<SheetData>>& sheets, Error& error)
{
    // Cell positions are kept as 32-bit offsets into their part.
    options.maxPartSize = std::min<uint64_t>(options.maxPartSize, UINT32_MAX - 1);
    zip = ZipArchive::open(path, error, options);
    xml::Document doc;
    if (!zip || !findWorkbookPart(error) || !parsePart(workbookPart, doc, error)) {
        return false;
    }
    const pugi::xml_node root = doc.doc.document_element();
    mainNamespace = std::string(xml::namespaceOf(doc, root));
    if (!xml::isNamed(root, "workbook") || (mainNamespace != xml::kMainNs && mainNamespace != xml::kStrictMainNs)) {
        error = {ErrorCode::Unsupported,
                 "the workbook part has an unknown root element or namespace \"" + mainNamespace + "\"", workbookPart,
                 xml::offsetOf(root)};
        return false;
    }
    const std::string_view date1904Flag = xml::resolvedChild(doc, root, "workbookPr").attribute("date1904").value();
    date1904 = date1904Flag == "1" || date1904Flag == "true";

    std::vector<Relationship> rels;
    workbookRelsPart = relationshipsPartOf(workbookPart);
    if (locate(workbookRelsPart)) {
        xml::Document relsDoc;
        if (!parsePart(workbookRelsPart, relsDoc, error) ||
            !parseRelationships(relsDoc, workbookRelsPart, workbookPart, rels, error)) {
            return false;
        }
    }
    uint32_t sharedCount = 0;
    if (!readSharedStrings(rels, sharedCount, error) || !readStyles(rels, error) ||
        !listWorksheets(doc, rels, sheets, error)) {
        return false;
    }
    if (!readSheets(sheets, {sharedCount, styles.cellFormatCount(), date1904, options.cancel}, error) ||
        !computeSheetFormulas(sheets, error)) {
        return false;
    }
    inflatedAtOpen = zip->inflatedTotal();
    uint32_t highest = 0;
    for (const auto& sheet : sheets) {
        highest = std::max(highest, sheet->highestNamedFormat);
    }
    styles.reserveNamedFormats(highest);
    return true;
}

bool WorkbookData::listWorksheets(const xml::Document& doc, const std::vector<Relationship>& rels,
                                  std::vector<std::unique_ptr<SheetData>>& sheets, Error& error) const
{
    const pugi::xml_node root = doc.doc.document_element();
    const pugi::xml_node list = xml::resolvedChild(doc, root, "sheets");
    if (!xml::resolvedChild(doc, list, "sheet")) {
        error = {ErrorCode::MalformedXml, "the workbook lists no sheets", workbookPart, xml::offsetOf(root)};
        return false;
    }
    const std::string_view ns = xml::namespaceOf(doc, list);
    for (const pugi::xml_node& node : xml::resolvedChildren(doc, list)) {
        if (!xml::isNamed(node, "sheet") || xml::namespaceOf(doc, node) != ns) {
            continue;
        }
        const char* id = xml::relationshipId(doc, node);
        const Relationship* rel = id ? findRelationship(rels, id) : nullptr;
        // Applications give a tab only to an entry whose relationship names a
        // part inside the package: an entry with no r:id, an empty one or one
        // naming no relationship (old workbooks list their macro modules so)
        // has nothing behind it. Chart sheets, dialog sheets and macro sheets
        // are not worksheets.
        if (!rel || rel->external || rel->target.empty() || !relationshipIs(rel->type, "worksheet")) {
            continue;
        }
        auto sheet = std::make_unique<SheetData>();
        sheet->sheetName = node.attribute("name").value();
        sheet->state = sheetStateOf(node.attribute("state").value());
        // A worksheet whose part cannot be found stays in the list, as
        // spreadsheet applications keep its tab; it fails when it is used.
        if (const auto index = locate(rel->target)) {
            sheet->partName = rel->target;
            sheet->entryIndex = *index;
        } else {
            sheet->readError = {ErrorCode::MissingPart, "the workbook lacks worksheet part " + rel->target, rel->target,
                                -1};
        }
        sheets.push_back(std::move(sheet));
    }
    return true;
}

namespace {

// What reading one sheet's part may cost: the open's limits, or only those
// the caller gave that sheet; nullopt when the caller asked for other sheets.
std::optional<OpenOptions> sheetLimits(const OpenOptions& options, const std::string& sheetName)
{
    if (options.sheetPartLimits.empty()) {
        return options;
    }
    const auto found = options.sheetPartLimits.find(sheetName);
    if (found == options.sheetPartLimits.end()) {
        return std::nullopt;
    }
    OpenOptions limits;
    limits.maxPartSize = std::min(options.maxPartSize, found->second);
    limits.maxTotalInflated = options.maxTotalInflated;
    limits.maxEntries = options.maxEntries;
    limits.cancel = options.cancel;
    return limits;
}

}  // namespace

// A sheet that cannot be read fails alone: the others are read as usual.
// Only a cancel ends the whole open.
bool WorkbookData::readSheets(std::vector<std::unique_ptr<SheetData>>& sheets, const SheetContext& context,
                              Error& error)
{
    runParallel(sheets.size(), [&](size_t i, size_t worker) {
        SheetData& sheet = *sheets[i];
        ByteBuffer& text = m_buffers[worker];
        if (!sheet.readError.ok() || cancelRequested(options.cancel)) {
            return;
        }
        const std::optional<OpenOptions> limits = sheetLimits(options, sheet.sheetName);
        if (!limits) {
            sheet.readError = {ErrorCode::InvalidArgument, "not read: the caller asked for other sheets",
                               sheet.partName, -1};
            return;
        }
        Error failure;
        if (zip->read(sheet.entryIndex, *limits, text, failure) && sheet.read(text.view(), context, failure)) {
            sheet.partSize = text.size();
        } else {
            auto empty = std::make_unique<SheetData>();
            empty->sheetName = std::move(sheet.sheetName);
            empty->partName = std::move(sheet.partName);
            empty->entryIndex = sheet.entryIndex;
            empty->highestNamedFormat = sheet.highestNamedFormat;
            empty->readError = std::move(failure);
            sheets[i] = std::move(empty);
        }
    });
    if (cancelRequested(options.cancel)) {
        error = cancelledError();
        return false;
    }
    return true;
}

// Formulas may refer to any sheet, so they are computed once all are read.
bool WorkbookData::computeSheetFormulas(const std::vector<std::unique_ptr<SheetData>>& sheets, Error& error) const
{
    std::vector<SheetData*> all;
    for (const auto& sheet : sheets) {
        all.push_back(sheet.get());
    }
    if (!computeFormulas(all, strings, options.cancel)) {
        error = cancelledError();
        return false;
    }
    return true;
}

// The element (its local name and attributes) is written with the root's
// prefix: a part written as <pr:Relationships xmlns:pr=...> holds its
// entries in that namespace, and an unprefixed one would be in none, which
// no reader takes for an entry.
bool WorkbookData::appendToRoot(const std::string& part, const std::string& element, std::string& out,
                                Error& error) const
{
    std::string original;
    if (!readPart(part, original, error)) {
        return false;
    }
    xml::Document doc;
    if (!xml::parse(original, part, doc, error, options.cancel)) {
        return false;
    }
    EditList edits;
    const pugi::xml_node rootNode = doc.doc.document_element();
    const auto root = static_cast<size_t>(xml::offsetOf(rootNode));
    const std::string_view prefix = xml::prefixOf(rootNode);
    const std::string qualified = "<" + (prefix.empty() ? std::string() : std::string(prefix) + ":") + element + "/>";
    if (!edits.appendChildren(original, root, qualified) || !edits.apply(original, out)) {
        error = {ErrorCode::MalformedXml, "cannot edit part", part, -1};
        return false;
    }
    return true;
}

// Every part name the package holds, case folded, and every name the two
// parts the save changes refer to: the workbook's relationship targets,
// whether that part exists or not, and the content type overrides. A new
// part never takes one of them, or a reference that names nothing today
// would come to name it. Other relationships parts are not read: the save
// leaves them as they are, and one that is damaged must not stop it.
bool WorkbookData::partNamesInUse(std::set<std::string>& names, Error& error) const
{
    for (const std::string& entry : zip->names()) {
        names.insert(foldCase(entry));
    }
    xml::Document relsDoc;
    std::vector<Relationship> rels;
    if (!parsePart(workbookRelsPart, relsDoc, error) ||
        !parseRelationships(relsDoc, workbookRelsPart, workbookPart, rels, error)) {
        return false;
    }
    for (const Relationship& rel : rels) {
        if (!rel.external) {
            names.insert(foldCase(percentDecode(rel.target)));
        }
    }
    xml::Document typesDoc;
    ContentTypes types;
    if (!parsePart(std::string(kContentTypesPart), typesDoc, error) ||
        !types.parse(typesDoc, std::string(kContentTypesPart), error)) {
        return false;
    }
    for (const std::string& part : types.overriddenParts()) {
        names.insert(part);
    }
    return true;
}

// Every attribute value of the workbook part and of its relationships part:
// the workbook's references to its relationships (a sheet's r:id among them)
// and the ids those relationships have. A new relationship never takes one,
// or a reference that names nothing today would come to name the new part.
bool WorkbookData::relationshipIdsInUse(std::set<std::string>& ids, Error& error) const
{
    for (const std::string& part : {workbookPart, workbookRelsPart}) {
        xml::Document doc;
        if (!parsePart(part, doc, error)) {
            return false;
        }
        AttributeValues values(ids);
        doc.doc.traverse(values);
    }
    return true;
}

bool WorkbookData::addStylesPart(const std::string& content, std::map<size_t, ZipArchive::Deflated>& replaced,
                                 std::vector<ZipArchive::NewEntry>& added, Error& error) const
{
    std::set<std::string> names;
    std::set<std::string> ids;
    if (!partNamesInUse(names, error) || !relationshipIdsInUse(ids, error)) {
        return false;
    }
    const size_t slash = workbookPart.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : workbookPart.substr(0, slash + 1);
    std::string file = "styles.xml";
    for (int n = 1; names.count(foldCase(folder + file)); ++n) {
        file = "styles" + std::to_string(n) + ".xml";
    }
    std::string id = "rId1";
    for (int n = 2; ids.count(id); ++n) {
        id = "rId" + std::to_string(n);
    }
    const std::string relType = relationshipType(strict, "styles");
    std::string rels;
    std::string types;
    if (!appendToRoot(workbookRelsPart,
                      "Relationship Id=\"" + id + "\" Type=\"" + relType + "\" Target=\"" + file + "\"", rels, error) ||
        !appendToRoot(std::string(kContentTypesPart),
                      "Override PartName=\"/" + folder + file + "\" ContentType=\"" + std::string(kStylesType) + "\"",
                      types, error)) {
        return false;
    }
    added.push_back({folder + file, {}});
    return ZipArchive::deflate(rels, replaced[*locate(workbookRelsPart)], error) &&
           ZipArchive::deflate(types, replaced[*locate(std::string(kContentTypesPart))], error) &&
           ZipArchive::deflate(content, added.back().content, error);
}

Error WorkbookData::save(const std::string& path, const std::vector<const SheetData*>& sheets,
                         const std::atomic<bool>* cancel)
{
    if (cancelRequested(cancel)) {
        return cancelledError();
    }
    // The parts read again for the save are read under the save's flag; the
    // open's is long gone. They get the open's budget of inflated bytes anew.
    options.cancel = cancel;
    zip->resetInflatedTotal();
    Error error = writeSave(path, sheets, cancel);
    options.cancel = nullptr;
    return error;
}

Error WorkbookData::writeSave(const std::string& path, const std::vector<const SheetData*>& sheets,
                              const std::atomic<bool>* cancel)
{
    // Found before any part is compressed again.
    if (Error changed = zip->checkUnchanged(); !changed.ok()) {
        return changed;
    }
    std::map<size_t, ZipArchive::Deflated> replaced;
    std::vector<ZipArchive::NewEntry> added;
    Error error;
    if (styles.changed()) {
        std::string original = synthesizedStyles;
        std::string edited;
        if ((!stylesPart.empty() && !readPart(stylesPart, original, error)) || !styles.write(original, edited, error)) {
            return error;
        }
        if (stylesPart.empty()) {
            if (!addStylesPart(edited, replaced, added, error)) {
                return error;
            }
        } else if (!ZipArchive::deflate(edited, replaced[*locate(stylesPart)], error)) {
            return error;
        }
    }
    std::vector<const SheetData*> painted;
    std::copy_if(sheets.begin(), sheets.end(), std::back_inserter(painted),
                 [](const SheetData* sheet) { return sheet->painted(); });
    std::vector<ZipArchive::Deflated> contents(painted.size());
    std::vector<Error> errors(painted.size());
    std::atomic<bool> failed{false};
    // Inflating the original, editing and deflating a large sheet are the
    // costly steps of a save; sheets go through them side by side, each
    // worker reusing its buffer, the edited text going straight into the
    // compressor. Deflating is shared out by chunks, so a worker left
    // without a sheet of its own helps with the others' instead of idling.
    DeflateQueue queue(painted.size());
    std::atomic<size_t> next{0};
    runParallel(painted.empty() ? 0 : kMaxWorkers, [&](size_t, size_t worker) {
        for (size_t i = next++; i < painted.size(); i = next++) {
            if (!failed && !saveSheet(*painted[i], m_buffers[worker], queue, contents[i], errors[i], cancel)) {
                failed = true;
            }
            queue.producerDone();
        }
        queue.help();
    });
    releaseBuffers();
    for (size_t i = 0; i < painted.size(); ++i) {
        if (!errors[i].ok()) {
            return errors[i];
        }
        replaced[painted[i]->entryIndex] = std::move(contents[i]);
    }
    if (cancelRequested(cancel)) {
        return cancelledError();
    }
    const bool overSource = zip->isSourceName(path);
    // The copy holds what the workbook holds: no one may read or write it who
    // may not read or write the workbook.
    Error saved = writeAtomically(
        path,
        [&](int fd, Error& writeError) {
            if (!zip->writeCopy(fd, replaced, added, writeError, cancel)) {
                return false;
            }
            // Checked again once every entry is copied, before the copy gets a name.
            writeError = zip->checkUnchanged();
            return writeError.ok();
        },
        zip->permissions());
    if (overSource && (saved.ok() || saved.code == ErrorCode::NotFlushed)) {
        zip->adoptReplacedSource();
    }
    if (saved.code == ErrorCode::Io && saved.systemError == 0) {
        // The zip library refused the copy without a system call failing:
        // an entry carried over as it is but damaged or encrypted is the
        // likely cause, and it is named with the reason an open gives.
        if (Error unreadable = firstUnreadableEntry(replaced); !unreadable.ok()) {
            return unreadable;
        }
    }
    return saved;
}

Error WorkbookData::firstUnreadableEntry(const std::map<size_t, ZipArchive::Deflated>& replaced) const
{
    zip->resetInflatedTotal();
    for (size_t i = 0; i < zip->names().size(); ++i) {
        if (Error fault = replaced.count(i) ? Error{} : zip->copyFault(i, options); !fault.ok()) {
            return fault;
        }
    }
    return {};
}

bool WorkbookData::saveSheet(const SheetData& sheet, ByteBuffer& original, DeflateQueue& queue,
                             ZipArchive::Deflated& out, Error& error, const std::atomic<bool>* cancel) const
{
    ChunkedDeflater deflater(queue);
    return zip->read(sheet.entryIndex, options, original, error) &&
           sheet.write(
               original.view(), [&](std::string_view piece) { deflater.add(piece); }, error, cancel) &&
           deflater.finish(out, error);
}

void WorkbookData::releaseBuffers()
{
    for (ByteBuffer& buffer : m_buffers) {
        buffer.release();
    }
}

Workbook::Workbook() : m_data(std::make_unique<WorkbookData>()) {}

Workbook::~Workbook() = default;

std::unique_ptr<Workbook> Workbook::open(const std::string& path, Error* error, const OpenOptions& options)
{
    std::unique_ptr<Workbook> book(new Workbook());
    book->m_data->options = options;
    std::vector<std::unique_ptr<SheetData>> sheets;
    Error failure;
    bool opened = false;
    if (cancelRequested(options.cancel)) {
        failure = cancelledError();
    } else {
        opened = book->m_data->open(path, sheets, failure);
    }
    // The flag is the caller's for this call only.
    book->m_data->options.cancel = nullptr;
    if (!opened) {
        if (error) {
            *error = std::move(failure);
        }
        return nullptr;
    }
    for (auto& sheet : sheets) {
        book->m_sheets.emplace_back(new Worksheet(*book->m_data, std::move(sheet)));
    }
    if (error) {
        *error = {};
    }
    return book;
}

int32_t Workbook::worksheetCount() const
{
    return static_cast<int32_t>(m_sheets.size());
}

Worksheet* Workbook::worksheet(int32_t index)
{
    return index >= 0 && index < worksheetCount() ? m_sheets[static_cast<size_t>(index)].get() : nullptr;
}

const Worksheet* Workbook::worksheet(int32_t index) const
{
    return index >= 0 && index < worksheetCount() ? m_sheets[static_cast<size_t>(index)].get() : nullptr;
}

uint64_t Workbook::inflatedAtOpen() const
{
    return m_data->inflatedAtOpen;
}

Error Workbook::roomToPaint(const std::map<uint32_t, uint32_t>& cellsByFormat) const
{
    return m_data->styles.roomToPaint(cellsByFormat);
}

Error Workbook::saveAs(const std::string& path, const SaveOptions& options)
{
    std::vector<const SheetData*> sheets;
    for (const auto& sheet : m_sheets) {
        sheets.push_back(sheet->m_data.get());
    }
    return m_data->save(path, sheets, options.cancel);
}

Worksheet::Worksheet(WorkbookData& book, std::unique_ptr<SheetData> data) : m_book(book), m_data(std::move(data)) {}

Worksheet::~Worksheet() = default;

const std::string& Worksheet::name() const
{
    return m_data->sheetName;
}

SheetState Worksheet::state() const
{
    return m_data->state;
}

const Error& Worksheet::readError() const
{
    return m_data->readError;
}

uint64_t Worksheet::partSize() const
{
    return m_data->partSize;
}

CellValue Worksheet::value(int32_t row, int32_t column) const
{
    CellValue value;
    const CellRecord* cell = m_data->find(row, column);
    if (!cell) {
        return value;
    }
    value.type = cell->type;
    switch (cell->type) {
    case ValueType::Text:
    case ValueType::Error:
        value.text = (cell->ownText ? m_data->strings() : m_book.strings).get(cell->value.text);
        break;
    case ValueType::Number:
    case ValueType::Boolean:
        value.number = cell->value.number;
        break;
    case ValueType::Empty:
        break;
    }
    return value;
}

const std::vector<UncomputedFormula>& Worksheet::formulasNotComputed() const
{
    return m_data->formulasNotComputed;
}

bool Worksheet::holdsText(int32_t row, int32_t column) const
{
    const CellRecord* cell = m_data->find(row, column);
    return cell && cell->type == ValueType::Text;
}

CellRange Worksheet::usedRange() const
{
    return m_data->usedRange();
}

std::vector<CellPosition> Worksheet::storedCellsColumnMajor(int32_t lastRow, int32_t lastColumn) const
{
    return m_data->columnMajor(lastRow, lastColumn);
}

Error Worksheet::setFillColorIndex(int32_t row, int32_t column, int colorIndex)
{
    if (!m_data->readError.ok()) {
        return m_data->readError;
    }
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) {
        return {ErrorCode::InvalidArgument,
                "cell (" + std::to_string(row) + ", " + std::to_string(column) + ") is outside the sheet",
                {},
                -1};
    }
    // The 56 entries of the palette; the file numbers them from 8.
    if (colorIndex < 1 || colorIndex > 56) {
        return {ErrorCode::InvalidArgument, "colour index " + std::to_string(colorIndex) + " is not in 1..56", {}, -1};
    }
    if (!m_book.styles.unpaintable().ok()) {
        return m_book.styles.unpaintable();
    }
    const uint32_t base = m_data->baseFormat(row, column);
    m_data->paint(row, column, m_book.styles.paintedFormat(base, static_cast<uint32_t>(colorIndex) + 7));
    return {};
}

uint32_t Worksheet::cellFormat(int32_t row, int32_t column) const
{
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) {
        return 0;
    }
    return m_data->baseFormat(row, column);
}

int Worksheet::savedFillColorIndex(int32_t row, int32_t column) const
{
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) {
        return 0;
    }
    const int32_t colour = m_book.styles.solidFillColour(m_data->baseFormat(row, column));
    return colour >= 8 && colour <= 63 ? colour - 7 : 0;
}

}  // namespace xlsx
