/*
 * Computes the text-building formulas of a workbook by reading each formula's text once, left to
 * right, and computing every token as it is read, with no syntax tree in between.
 * FormulaEvaluator::compute makes one FormulaRun per formula, whose computeCell reads a
 * concatenation of operands: literals, parenthesised expressions, CONCATENATE, CONCAT and TRIM
 * calls, and cell references. A reference to a cell with a formula of its own calls computeCell
 * again through cellValue, so one run walks the whole chain, with m_inProgress catching circles
 * and m_depth bounding the recursion over all of it. Each cell computed, or found not computable,
 * is handed to FormulaCells::remember, and the byte budget sits in the evaluator so that every
 * formula it computes draws on the same one. Any failure returns false all the way up, carrying
 * the reason that fail kept.
 */
#include "xlsx/Formula.h"

#include "xlsx/Values.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace xlsx {
namespace {

// The sum of nestings across a chain of references: each level is a few
// stack frames, and the chain is bounded where a thread's stack is far off.
constexpr int kMaxFormulaDepth = 256;

bool isFormulaSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters of a function name, a defined name, an unquoted sheet name
// or a cell reference; non-ASCII letters come as UTF-8 bytes of 0x80 and up.
bool isNameChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only ASCII letters are folded, so bytes of 0x80 and up must match exactly.
bool sameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
size_t characterCount(std::string_view text)
{
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// errorLiteral takes the first code here whose letters, case aside, begin the text.
constexpr std::string_view kErrorLiterals[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                               "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};

// A cell reference with its absolute marks: $A$1, A$1, $A1, A1.
struct CellRef {
    int32_t row = 0;
    int32_t column = 0;
    bool absoluteRow = false;
    bool absoluteColumn = false;
};

// Reads an optional '$', up to 4 letters, an optional '$' and up to 8 digits, and accepts only
// when that covers the whole text; "$B$12" gives column 2 and row 12, both absolute.
bool parseCellRefText(std::string_view text, CellRef& ref)
{
    size_t pos = 0;
    ref.absoluteColumn = pos < text.size() && text[pos] == '$';
    pos += ref.absoluteColumn ? 1 : 0;
    int64_t column = 0;
    size_t letters = 0;
    // Base 26 with no zero digit: A is 1, Z 26, AA 27, and "AB" gives 1 * 26 + 2 = 28; four
    // letters at most keep the value far from overflow.
    for (; pos < text.size() && isLetter(text[pos]) && letters < 4; ++pos, ++letters) {
        column = column * 26 + (upper(text[pos]) - 'A' + 1);
    }
    ref.absoluteRow = pos < text.size() && text[pos] == '$';
    pos += ref.absoluteRow ? 1 : 0;
    int64_t row = 0;
    size_t digits = 0;
    for (; pos < text.size() && isDigit(text[pos]) && digits < 8; ++pos, ++digits) {
        row = row * 10 + (text[pos] - '0');
    }
    // Leftover text fails here, as "A1B" or a fifth letter or a ninth digit leaves pos short of
    // the end; so do a missing part, row 0 and values past the grid.
    if (pos != text.size() || letters == 0 || digits == 0 || column > kMaxColumns || row < 1 || row > kMaxRows) {
        return false;
    }
    ref.row = static_cast<int32_t>(row);
    ref.column = static_cast<int32_t>(column);
    return true;
}

FormulaValue textValue(std::string text)
{
    FormulaValue value;
    value.type = ValueType::Text;
    value.text = std::move(text);
    return value;
}

FormulaValue errorValue(std::string_view code)
{
    FormulaValue value;
    value.type = ValueType::Error;
    value.text = std::string(code);
    return value;
}

// Excel's TRIM: spaces (U+0020 only) off both ends, and each run of them
// inside made one.
std::string excelTrim(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A space is kept only after a character that is not a space, so leading spaces go and
        // runs collapse: "  a  b " builds "a b " here.
        if (c != ' ' || (!out.empty() && out.back() != ' ')) {
            out += c;
        }
    }
    // Runs are already collapsed, so at most one trailing space can remain.
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

}  // namespace

std::string formulaNumberText(double number)
{
    if (number == 0.0) {
        return "0";  // -0 too
    }
    // to_chars, unlike printf, ignores the locale: a dialog's locale must
    // not turn 0.5 into "0,5".
    char buffer[64];
    const auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 15);
    if (status != std::errc()) {
        return "#NUM!";
    }
    std::string text(buffer, end);
    // to_chars writes the exponent with a lower-case e, as in "1e+15" or "1e-05"; upper-casing
    // gives "1E+15" and "1E-05".
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

// One formula computed: its text read token by token and computed as it is
// read, references to cells with formulas of their own computed on the way.
class FormulaRun {
public:
    explicit FormulaRun(FormulaEvaluator& evaluator) : m_evaluator(evaluator) {}

    // Computes the formula of (sheet, row, column); a failure leaves
    // m_reason set.
    bool computeCell(int32_t sheet, int32_t row, int32_t column, const FormulaSource& source, FormulaValue& out);
    const std::string& reason() const { return m_reason; }

private:
    // Where reading stands in one formula's text; each cell computed gets a frame of its own,
    // while m_depth and m_inProgress are shared by every frame of the run.
    struct Frame {
        int32_t sheet = 0;
        FormulaSource source;
        size_t pos = 0;
        // Parentheses open in this formula only, checked against kMaxFormulaNesting; m_depth sums
        // them over the chain.
        int nesting = 0;
    };

    // The first reason set wins, so enclosing levels that fail in turn keep the innermost cause;
    // cellValue assigns m_reason directly when it wants another wording.
    bool fail(std::string reason)
    {
        if (m_reason.empty()) {
            m_reason = std::move(reason);
        }
        return false;
    }
    void skipSpaces(Frame& frame) const;
    bool peek(Frame& frame, char c) const;
    bool concatenation(Frame& frame, FormulaValue& out);
    bool operand(Frame& frame, FormulaValue& out);
    bool stringLiteral(Frame& frame, FormulaValue& out);
    bool numberLiteral(Frame& frame, FormulaValue& out);
    bool errorLiteral(Frame& frame, FormulaValue& out);
    bool enter(Frame& frame);
    void leave(Frame& frame);
    bool parenthesised(Frame& frame, FormulaValue& out);
    std::string_view takeName(Frame& frame) const;
    bool nameOrReference(Frame& frame, FormulaValue& out);
    bool quotedSheetReference(Frame& frame, FormulaValue& out);
    bool reference(Frame& frame, int32_t sheet, std::string_view sheetText, FormulaValue& out);
    bool function(Frame& frame, std::string_view name, FormulaValue& out);
    bool arguments(Frame& frame, std::vector<FormulaValue>& values);
    bool cellValue(int32_t sheet, int32_t row, int32_t column, const std::string& written, FormulaValue& out);
    bool asText(const FormulaValue& value, std::string& out);
    bool charge(size_t bytes);

    FormulaEvaluator& m_evaluator;
    // The key packs row times 65536 plus column: row 3, column 2 gives 196610.
    std::vector<std::pair<int32_t, uint64_t>> m_inProgress;  // sheet, row << 16 | column
    // Parentheses entered plus references followed, over the whole chain of cells being computed,
    // bounded by kMaxFormulaDepth.
    int m_depth = 0;
    std::string m_reason;
};

bool FormulaRun::computeCell(int32_t sheet, int32_t row, int32_t column, const FormulaSource& source, FormulaValue& out)
{
    if (source.text.size() > kMaxFormulaLength) {
        return fail("the formula is longer than 8,192 characters");
    }
    const std::pair<int32_t, uint64_t> key{sheet,
                                           uint64_t{static_cast<uint32_t>(row)} << 16 | static_cast<uint32_t>(column)};
    // A cell already being computed further up the chain means the references have come back round
    // to it.
    if (std::find(m_inProgress.begin(), m_inProgress.end(), key) != m_inProgress.end()) {
        return fail("circular reference");
    }
    // The key is removed after reading on every outcome, so a failed formula does not leave its
    // cell looking as if it were still in progress.
    m_inProgress.push_back(key);
    Frame frame{sheet, source, 0, 0};
    bool ok = concatenation(frame, out);
    skipSpaces(frame);
    // Text left after a whole expression: a character that could begin or end an operand shows a
    // shape this reader does not take, such as "A1,B1" or "A1 B1"; anything else is an operator,
    // so "A1+1" gives "operator + is not computed".
    if (ok && frame.pos != source.text.size()) {
        const char c = source.text[frame.pos];
        ok = fail(c == ',' || c == ')' || c == '(' || isNameChar(c) || c == '"' || c == '\''
                      ? "not a formula of this engine's kind"
                      : "operator " + std::string(1, c) + " is not computed");
    }
    m_inProgress.pop_back();
    // A reference to an empty cell shows 0 as a formula's result.
    if (ok && out.type == ValueType::Empty) {
        out.type = ValueType::Number;
        out.number = 0.0;
    }
    return ok;
}

void FormulaRun::skipSpaces(Frame& frame) const
{
    while (frame.pos < frame.source.text.size() && isFormulaSpace(frame.source.text[frame.pos])) {
        ++frame.pos;
    }
}

bool FormulaRun::peek(Frame& frame, char c) const
{
    skipSpaces(frame);
    return frame.pos < frame.source.text.size() && frame.source.text[frame.pos] == c;
}

// m_work only grows, so once the budget is passed every later charge of the same evaluator fails
// as well.
bool FormulaRun::charge(size_t bytes)
{
    m_evaluator.m_work += bytes;
    return m_evaluator.m_work <= kFormulaWorkBudget || fail("the workbook's formulas need too much work");
}

// An error has no text; it returns false and the caller keeps the error itself as its result.
bool FormulaRun::asText(const FormulaValue& value, std::string& out)
{
    switch (value.type) {
    case ValueType::Text:
        out = value.text;
        break;
    case ValueType::Number:
        out = formulaNumberText(value.number);
        break;
    case ValueType::Boolean:
        // Booleans are stored as 0 or 1, so a nonzero number here reads as TRUE.
        out = value.number != 0.0 ? "TRUE" : "FALSE";
        break;
    case ValueType::Empty:
        out.clear();
        break;
    case ValueType::Error:
        return false;
    }
    return true;
}

// operand ('&' operand)*: texts joined, the first error the result.
bool FormulaRun::concatenation(Frame& frame, FormulaValue& out)
{
    if (!operand(frame, out)) {
        return false;
    }
    // A single operand is returned unchanged, so =5 stays a number and =A1 keeps the referenced
    // cell's type.
    if (!peek(frame, '&')) {
        return true;
    }
    std::string joined;
    // The left operand may already be an error; it is kept in error in case it is the first one.
    bool failedWithError = !asText(out, joined);
    FormulaValue error = out;
    while (peek(frame, '&')) {
        ++frame.pos;
        FormulaValue next;
        std::string nextText;
        if (!operand(frame, next)) {
            return false;
        }
        // Only the first error is kept, but each later operand is still read, so the whole
        // expression must parse; "a"&#N/A&#REF! gives #N/A.
        if (!failedWithError && !asText(next, nextText)) {
            failedWithError = true;
            error = next;
        }
        joined += nextText;
        // After an error nextText stays empty, so nothing more is joined; the budget counts the
        // new piece's bytes, the limit the characters of all the text so far.
        if (!charge(nextText.size()) ||
            (characterCount(joined) > kMaxFormulaTextLength && !fail("its text is longer than 32,767 characters"))) {
            return false;
        }
    }
    out = failedWithError ? error : textValue(std::move(joined));
    return true;
}

bool FormulaRun::operand(Frame& frame, FormulaValue& out)
{
    skipSpaces(frame);
    const std::string_view text = frame.source.text;
    if (frame.pos >= text.size()) {
        return fail("not a formula of this engine's kind");
    }
    const char c = text[frame.pos];
    if (c == '"') {
        return stringLiteral(frame, out);
    }
    // ".5" is a number; a lone '.' is a name character and ends as an unknown name, and a leading
    // '-' is refused as an operator.
    if (isDigit(c) || (c == '.' && frame.pos + 1 < text.size() && isDigit(text[frame.pos + 1]))) {
        return numberLiteral(frame, out);
    }
    if (c == '#') {
        return errorLiteral(frame, out);
    }
    if (c == '(') {
        return parenthesised(frame, out);
    }
    // A quote can only begin a quoted sheet name here; string literals use double quotes.
    if (c == '\'') {
        return quotedSheetReference(frame, out);
    }
    if (c == '[') {
        return fail("references to other workbooks are not computed");
    }
    if (c == '{') {
        return fail("array constants are not computed");
    }
    // '$' is a name character, so "$A$1" takes this path to reference.
    if (isNameChar(c)) {
        return nameOrReference(frame, out);
    }
    return fail("operator " + std::string(1, c) + " is not computed");
}

// "text", with "" for a quote inside.
bool FormulaRun::stringLiteral(Frame& frame, FormulaValue& out)
{
    const std::string_view text = frame.source.text;
    std::string value;
    // Reading starts past the opening quote; "say ""hi""" gives say "hi", and a text with no
    // closing quote fails.
    for (size_t pos = frame.pos + 1; pos < text.size(); ++pos) {
        if (text[pos] != '"') {
            value += text[pos];
        } else if (pos + 1 < text.size() && text[pos + 1] == '"') {
            value += '"';
            ++pos;
        } else {
            frame.pos = pos + 1;
            out = textValue(std::move(value));
            return charge(out.text.size());
        }
    }
    return fail("not a formula of this engine's kind");
}

bool FormulaRun::numberLiteral(Frame& frame, FormulaValue& out)
{
    const std::string_view text = frame.source.text;
    size_t end = frame.pos;
    // Digits and dots are taken as one run, however many dots, and parseNumber judges the whole
    // run.
    while (end < text.size() && (isDigit(text[end]) || text[end] == '.')) {
        ++end;
    }
    // The exponent is taken only when a digit follows; in "1E" the E is left unread and later
    // stops the formula.
    if (end < text.size() && (text[end] == 'E' || text[end] == 'e')) {
        size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        if (exponent < text.size() && isDigit(text[exponent])) {
            end = exponent;
            while (end < text.size() && isDigit(text[end])) {
                ++end;
            }
        }
    }
    FormulaValue value;
    value.type = ValueType::Number;
    // A failure leaves frame.pos unmoved.
    if (!parseNumber(text.substr(frame.pos, end - frame.pos), value.number)) {
        return fail("not a formula of this engine's kind");
    }
    frame.pos = end;
    out = value;
    return true;
}

bool FormulaRun::errorLiteral(Frame& frame, FormulaValue& out)
{
    const std::string_view rest = frame.source.text.substr(frame.pos);
    // Matched case aside, so "#n/a" reads as "#N/A" and the canonical spelling is what the value
    // holds.
    for (const std::string_view code : kErrorLiterals) {
        if (rest.size() >= code.size() && sameLetters(rest.substr(0, code.size()), code)) {
            frame.pos += code.size();
            out = errorValue(code);
            return true;
        }
    }
    return fail("not a formula of this engine's kind");
}

// Past a '(' and one level deeper; false beyond the nesting allowed.
bool FormulaRun::enter(Frame& frame)
{
    // Both counters rise before the check; any failure ends the whole run, so they are not lowered
    // on that path.
    ++frame.pos;
    if (++frame.nesting > kMaxFormulaNesting || ++m_depth > kMaxFormulaDepth) {
        return fail("the formula nests deeper than 64 levels");
    }
    return true;
}

// Past the ')' that closes the level entered.
void FormulaRun::leave(Frame& frame)
{
    ++frame.pos;
    --frame.nesting;
    --m_depth;
}

bool FormulaRun::parenthesised(Frame& frame, FormulaValue& out)
{
    if (!enter(frame)) {
        return false;
    }
    if (!concatenation(frame, out)) {
        return false;
    }
    // A comma at this level, as in (A1,B1), is a union; any other character means the parenthesis
    // is not closed.
    if (!peek(frame, ')')) {
        return fail(frame.pos < frame.source.text.size() && frame.source.text[frame.pos] == ','
                        ? "unions of references are not computed"
                        : "not a formula of this engine's kind");
    }
    leave(frame);
    return true;
}

// The run of name characters at frame.pos, passed over.
std::string_view FormulaRun::takeName(Frame& frame) const
{
    const std::string_view text = frame.source.text;
    const size_t start = frame.pos;
    // Returns an empty view, and moves nothing, when frame.pos is not on a name character.
    while (frame.pos < text.size() && isNameChar(text[frame.pos])) {
        ++frame.pos;
    }
    return text.substr(start, frame.pos - start);
}

// A function call, TRUE or FALSE, a cell reference of this sheet or of a
// sheet named without quotes, or a defined name.
bool FormulaRun::nameOrReference(Frame& frame, FormulaValue& out)
{
    const std::string_view text = frame.source.text;
    const std::string_view name = takeName(frame);
    const size_t end = frame.pos;
    // Only a '(' right after the name makes a call, so "CONCAT (" is not one.
    if (end < text.size() && text[end] == '(') {
        return function(frame, name, out);
    }
    // For Sheet1!A1 the sheet text is cut from the formula itself, "Sheet1!" including the '!', so
    // reasons show it as written.
    if (end < text.size() && text[end] == '!') {
        ++frame.pos;
        const int32_t sheet = m_evaluator.m_cells.sheetNamed(name);
        if (sheet < 0) {
            return fail("there is no sheet named " + std::string(name));
        }
        return reference(frame, sheet, text.substr(end - name.size(), name.size() + 1), out);
    }
    // Tested only after '(' and '!', so "TRUE(" is a call and "TRUE!A1" a sheet name.
    if (sameLetters(name, "TRUE") || sameLetters(name, "FALSE")) {
        out = {};
        out.type = ValueType::Boolean;
        out.number = sameLetters(name, "TRUE") ? 1.0 : 0.0;
        return true;
    }
    // Rewinds so reference reads the same name again as a cell of the formula's own sheet; a
    // defined name such as Rate then fails as "the name Rate is not computed".
    frame.pos -= name.size();
    return reference(frame, frame.sheet, {}, out);
}

// 'Sheet name'!A1, with '' for a quote inside the name.
bool FormulaRun::quotedSheetReference(Frame& frame, FormulaValue& out)
{
    const std::string_view text = frame.source.text;
    const size_t start = frame.pos;
    std::string name;
    for (size_t pos = start + 1; pos < text.size(); ++pos) {
        if (text[pos] != '\'') {
            name += text[pos];
        } else if (pos + 1 < text.size() && text[pos + 1] == '\'') {
            name += '\'';
            ++pos;
        } else if (pos + 1 < text.size() && text[pos + 1] == '!') {
            frame.pos = pos + 2;
            // A sheet name that starts with '[' names another workbook.
            if (!name.empty() && name.front() == '[') {
                return fail("references to other workbooks are not computed");
            }
            const int32_t sheet = m_evaluator.m_cells.sheetNamed(name);
            if (sheet < 0) {
                return fail("there is no sheet named " + name);
            }
            // The sheet text runs from the opening quote through the '!', so 'My sheet'! is shown
            // as the formula wrote it.
            return reference(frame, sheet, text.substr(start, frame.pos - start), out);
        } else {
            break;
        }
    }
    return fail("not a formula of this engine's kind");
}

// The cell reference at frame.pos, on sheet (sheetText: how the formula
// named it, for the reasons), moved as a shared formula's cell moves it.
bool FormulaRun::reference(Frame& frame, int32_t sheet, std::string_view sheetText, FormulaValue& out)
{
    const std::string_view text = frame.source.text;
    const std::string_view written = takeName(frame);
    const size_t end = frame.pos;
    CellRef ref;
    if (!parseCellRefText(written, ref)) {
        return fail(written.empty() ? "not a formula of this engine's kind"
                                    : "the name " + std::string(written) + " is not computed");
    }
    // A ':' right after the address makes a range, as in A1:B2.
    if (end < text.size() && text[end] == ':') {
        return fail("ranges (" + std::string(written) + ":...) are not computed");
    }
    // Only the parts without '$' move: a shared formula written at B2 as "A1 & $A$1", computed at
    // B5 with rowShift 3, reads A4 and A1.
    const int64_t row = ref.row + (ref.absoluteRow ? 0 : int64_t{frame.source.rowShift});
    const int64_t column = ref.column + (ref.absoluteColumn ? 0 : int64_t{frame.source.columnShift});
    // A reference moved off the grid is a #REF! value rather than a failure, so & and the
    // functions carry it on like any error.
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) {
        out = errorValue("#REF!");
        return true;
    }
    const auto r = static_cast<int32_t>(row);
    const auto c = static_cast<int32_t>(column);
    // The written name joins the sheet text with the moved address, as in Sheet2!C4, for reasons
    // that name the cell.
    return cellValue(sheet, r, c, std::string(sheetText) + cellReference(r, c), out);
}

bool FormulaRun::cellValue(int32_t sheet, int32_t row, int32_t column, const std::string& written, FormulaValue& out)
{
    FormulaCells::Cell cell = m_evaluator.m_cells.cell(sheet, row, column);
    // The workbook's own verdict on a cell it will not give, with the reference named as this
    // formula wrote it.
    if (cell.kind == FormulaCells::Kind::NotComputed) {
        return fail("refers to " + written + ", which is not computed");
    }
    // A plain value or an empty cell; its text counts against the budget like any text the formula
    // makes.
    if (cell.kind == FormulaCells::Kind::Value) {
        out = std::move(cell.value);
        return charge(out.text.size());
    }
    // Reference levels share m_depth with parentheses, so a long chain of cells stops here even
    // when no single formula nests deeply.
    if (++m_depth > kMaxFormulaDepth) {
        return fail("references nest deeper than 256 levels");
    }
    // Cycles are refused before anything is remembered: each cell of the
    // circle is then found in progress and remembered as not computed.
    const bool ok = computeCell(sheet, row, column, {cell.formula, cell.rowShift, cell.columnShift}, out);
    --m_depth;
    // The failed cell is remembered along with its own reason.
    if (!ok) {
        const std::string reason = m_reason;
        m_evaluator.m_cells.remember(sheet, row, column, nullptr, reason);
        // The reason passed up names the cell this formula refers to, except a circle, which is
        // passed on unchanged so that each cell of it says so.
        m_reason = reason == "circular reference" ? reason : "refers to " + written + ", which is not computed";
        return false;
    }
    m_evaluator.m_cells.remember(sheet, row, column, &out, {});
    return true;
}

bool FormulaRun::arguments(Frame& frame, std::vector<FormulaValue>& values)
{
    if (!enter(frame)) {
        return false;
    }
    // "CONCAT()" gives no values here; function then refuses it.
    if (peek(frame, ')')) {
        leave(frame);
        return true;
    }
    for (;;) {
        FormulaValue value;
        // An argument left out (CONCATENATE("a",,"b")) is an empty one.
        if (!peek(frame, ',') && !peek(frame, ')') && !concatenation(frame, value)) {
            return false;
        }
        values.push_back(std::move(value));
        if (peek(frame, ')')) {
            leave(frame);
            return true;
        }
        if (!peek(frame, ',')) {
            return fail("not a formula of this engine's kind");
        }
        ++frame.pos;
    }
}

bool FormulaRun::function(Frame& frame, std::string_view written, FormulaValue& out)
{
    // Functions newer than the file format's first edition are stored with
    // the prefix _xlfn. (CONCAT is one of them).
    std::string_view name = written;
    // More than 6 characters are needed, so "_xlfn." alone is left as a name and refused as
    // unknown.
    if (name.size() > 6 && sameLetters(name.substr(0, 6), "_xlfn.")) {
        name.remove_prefix(6);
    }
    const bool concatenate = sameLetters(name, "CONCATENATE") || sameLetters(name, "CONCAT");
    const bool trim = sameLetters(name, "TRIM");
    if (!concatenate && !trim) {
        return fail("function " + std::string(name) + " is not computed");
    }
    std::vector<FormulaValue> values;
    if (!arguments(frame, values)) {
        return false;
    }
    // Arguments are all read before their number is checked, so a call that cannot be parsed fails
    // as a formula before it fails for its count.
    if (values.empty() || (trim && values.size() != 1)) {
        return fail(std::string(name) + (trim ? " takes one argument" : " takes at least one argument"));
    }
    std::string joined;
    for (const FormulaValue& value : values) {
        std::string piece;
        // The first argument that is an error becomes the result, as with &.
        if (!asText(value, piece)) {
            out = value;
            return true;
        }
        joined += piece;
        if (!charge(piece.size())) {
            return false;
        }
    }
    // Unlike &, the length limit is checked once, on the whole joined text.
    if (characterCount(joined) > kMaxFormulaTextLength) {
        return fail("its text is longer than 32,767 characters");
    }
    // TRIM returns text even for a number: TRIM(12) gives "12".
    out = textValue(trim ? excelTrim(joined) : std::move(joined));
    return true;
}

FormulaResult FormulaEvaluator::compute(int32_t sheet, int32_t row, int32_t column, const FormulaSource& formula)
{
    FormulaRun run(*this);
    FormulaResult result;
    result.computed = run.computeCell(sheet, row, column, formula, result.value);
    if (!result.computed) {
        // A failure may have set part of the value on the way, so it is cleared and only the
        // reason is given.
        result.value = {};
        result.reason = run.reason();
    }
    // Remembered whatever the outcome, so a later reference to this cell finds its result or its
    // reason.
    m_cells.remember(sheet, row, column, result.computed ? &result.value : nullptr, result.reason);
    return result;
}

}  // namespace xlsx
