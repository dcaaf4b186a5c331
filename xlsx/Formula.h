#pragma once

#include "xlsx/Types.h"

#include <cstdint>
#include <string>
#include <string_view>

// The formulas whose result a workbook may lack: generators (openpyxl,
// scripts, many exports) write formulas without a cached value and leave the
// computing to the application that opens the file. This evaluator computes
// the few that build text: string literals, numbers, TRUE and FALSE, error
// literals, cell references (A1, $A$1, Sheet!A1, 'My sheet'!A1), the &
// operator, parentheses, CONCATENATE, CONCAT and TRIM. Anything else (other
// operators and functions, ranges, names, other workbooks) is not computed,
// and says why. It never throws, and its work is bounded: the formula's
// length, the nesting of its parentheses, functions and references, the
// length of every text it makes, and the work of one open altogether.
namespace xlsx {

// A formula's text as the file stores it (without the leading '='), and
// where it is computed: a shared formula is stored once, at its first cell,
// and every other cell of the group computes it with its relative
// references moved by the distance from that cell.
struct FormulaSource {
    std::string_view text;
    int32_t rowShift = 0;
    int32_t columnShift = 0;
};

// A formula's result, or the value of a cell it refers to. Empty is a cell
// with nothing in it: "" in a text, 0 as a result.
struct FormulaValue {
    ValueType type = ValueType::Empty;
    std::string text;     // Text, or the error code such as "#REF!"
    double number = 0.0;  // Number; Boolean as 0 or 1
};

// What a formula may read of the workbook; the workbook answers.
class FormulaCells {
public:
    enum class Kind { Value, Formula, NotComputed };
    struct Cell {
        Kind kind = Kind::Value;
        FormulaValue value;  // Value: what the cell holds (Empty when none)
        // Formula: its own, to compute first; a copy, since computing the
        // cells it refers to may move the texts the workbook keeps.
        std::string formula;
        int32_t rowShift = 0;
        int32_t columnShift = 0;
        std::string reason;  // NotComputed: why not
    };
    virtual ~FormulaCells() = default;
    // The sheet of that name as a formula names it (letter case ignored);
    // -1 when the workbook has no such sheet.
    virtual int32_t sheetNamed(std::string_view name) const = 0;
    virtual Cell cell(int32_t sheet, int32_t row, int32_t column) const = 0;
    // The result of a cell's formula, once computed (or found not
    // computable), so that no cell is computed twice.
    virtual void remember(int32_t sheet, int32_t row, int32_t column, const FormulaValue* value,
                          const std::string& reason) = 0;
};

// Limits, after Excel's own: a formula is at most 8,192 characters long and
// nests at most 64 functions; a cell holds at most 32,767 characters.
constexpr size_t kMaxFormulaLength = 8192;
constexpr int kMaxFormulaNesting = 64;
constexpr size_t kMaxFormulaTextLength = 32767;
// The bytes of text one open may make in computing formulas, all together:
// enough for a million formulas of address length, and a hostile file's
// chains of long texts stop there.
constexpr uint64_t kFormulaWorkBudget = uint64_t{256} << 20;

struct FormulaResult {
    bool computed = false;
    FormulaValue value;  // computed: the result
    std::string reason;  // not computed: why, in a few words
};

// Computes formulas of one workbook; the work budget is shared by all the
// formulas one evaluator computes.
class FormulaEvaluator {
public:
    explicit FormulaEvaluator(FormulaCells& cells) : m_cells(cells) {}
    // The result of the formula of cell (row, column) on sheet, also
    // remembered through FormulaCells::remember.
    FormulaResult compute(int32_t sheet, int32_t row, int32_t column, const FormulaSource& formula);

private:
    friend class FormulaRun;
    FormulaCells& m_cells;
    uint64_t m_work = 0;
};

// A number as text, as Excel turns a number into text in a formula: up to
// 15 significant digits, trailing zeros dropped, so that an integer below
// 10^15 has no decimal point (10 gives "10", 0.5 "0.5"); E notation when
// the exponent is below -4 or above 14 (1E+15, 1E-05): C's "%.15G".
std::string formulaNumberText(double number);

}  // namespace xlsx
