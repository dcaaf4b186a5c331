/*
 * Computes the formulas that sheets hold without a stored result, across the whole workbook.
 * WorkbookFormulas answers the evaluator's questions about sheets and cells and records what it
 * learns. A pending formula reads as its formula text until it is computed, and after that as the
 * result that setFormulaResult stored in the cell. Each sheet keeps one state per pending formula,
 * so a formula the evaluator reaches early through a reference is skipped by the later pass in
 * sheet order. Reasons are copied to the sheets only after a pass that was not cancelled.
 */
#include "xlsx/SheetFormulas.h"

#include "xlsx/Cancel.h"
#include "xlsx/Formula.h"

#include <algorithm>
#include <map>
#include <string>

namespace xlsx {
namespace {

// Folds only ASCII lowercase letters; every other byte, including those of UTF-8 names, is
// compared unchanged.
char foldAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Sheet names are unique regardless of letter case, and formulas name them
// in any case.
bool sameSheetName(std::string_view a, std::string_view b)
{
    // Folding keeps each byte's length, so sizes are compared first: "Sheet1" matches "SHEET1" but
    // not "Sheet 1".
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldAscii(x) == foldAscii(y); });
}

class WorkbookFormulas : public FormulaCells {
public:
    // Each sheet gets one state per entry of its pendingFormulas(), all starting Pending. The
    // sheets and shared strings are held by reference and must outlive this object.
    WorkbookFormulas(const std::vector<SheetData*>& sheets, const StringPool& sharedStrings)
        : m_sheets(sheets), m_sharedStrings(sharedStrings), m_states(sheets.size())
    {
        for (size_t i = 0; i < sheets.size(); ++i) {
            m_states[i].assign(sheets[i]->pendingFormulas().size(), State::Pending);
        }
    }

    int32_t sheetNamed(std::string_view name) const override
    {
        for (size_t i = 0; i < m_sheets.size(); ++i) {
            if (sameSheetName(m_sheets[i]->sheetName, name)) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }

    // Every cell of a sheet that was not read answers NotComputed. A pending formula that is not
    // yet Computed answers through pendingCell. Any other cell answers its stored value, and that
    // includes a computed formula whose result is now stored.
    Cell cell(int32_t sheet, int32_t row, int32_t column) const override
    {
        const SheetData& data = *m_sheets[static_cast<size_t>(sheet)];
        Cell cell;
        if (!data.readError.ok()) {
            cell.kind = Kind::NotComputed;
            cell.reason = "sheet " + data.sheetName + " was not read";
            return cell;
        }
        const long index = pendingIndex(data, row, column);
        if (index >= 0 && m_states[static_cast<size_t>(sheet)][static_cast<size_t>(index)] != State::Computed) {
            return pendingCell(sheet, data, static_cast<size_t>(index));
        }
        cell.value = storedValue(data, row, column);
        return cell;
    }

    // Cells without a pending formula are ignored. A value marks the formula Computed and writes
    // the result into the sheet for later reads. A null value marks it NotComputed and keeps the
    // reason.
    void remember(int32_t sheet, int32_t row, int32_t column, const FormulaValue* value,
                  const std::string& reason) override
    {
        SheetData& data = *m_sheets[static_cast<size_t>(sheet)];
        const long index = pendingIndex(data, row, column);
        if (index < 0) {
            return;
        }
        const auto at = static_cast<size_t>(index);
        m_states[static_cast<size_t>(sheet)][at] = value ? State::Computed : State::NotComputed;
        if (value) {
            data.setFormulaResult(static_cast<uint32_t>(row), static_cast<uint32_t>(column), value->type, value->text,
                                  value->number);
        } else {
            m_reasons[{sheet, at}] = reason;
        }
    }

    // Every pending formula not reached through another, in sheet order.
    bool computeAll(const std::atomic<bool>* cancel)
    {
        FormulaEvaluator evaluator(*this);
        for (size_t s = 0; s < m_sheets.size(); ++s) {
            const std::vector<PendingFormula>& pending = m_sheets[s]->pendingFormulas();
            for (size_t i = 0; i < pending.size(); ++i) {
                // Returning here skips listNotComputed, so no sheet gets its list.
                if (cancelRequested(cancel)) {
                    return false;
                }
                // Formulas already reached through another formula's references are no longer
                // Pending.
                if (m_states[s][i] == State::Pending) {
                    computeOne(evaluator, static_cast<int32_t>(s), pending[i]);
                }
            }
        }
        listNotComputed();
        return true;
    }

private:
    enum class State : uint8_t { Pending, Computed, NotComputed };

    // A formula goes to the evaluator, which reports back through remember. An array, a data
    // table, or a shared formula without its group text is marked NotComputed at once with its
    // reason.
    void computeOne(FormulaEvaluator& evaluator, int32_t sheet, const PendingFormula& pending)
    {
        const auto row = static_cast<int32_t>(pending.row);
        const auto column = static_cast<int32_t>(pending.column);
        const Cell own = cell(sheet, row, column);
        if (own.kind == Kind::Formula) {
            evaluator.compute(sheet, row, column, {own.formula, own.rowShift, own.columnShift});
        } else {
            remember(sheet, row, column, nullptr, own.reason);
        }
    }

    void listNotComputed()
    {
        for (size_t s = 0; s < m_sheets.size(); ++s) {
            const std::vector<PendingFormula>& pending = m_sheets[s]->pendingFormulas();
            for (size_t i = 0; i < pending.size(); ++i) {
                if (m_states[s][i] == State::NotComputed) {
                    m_sheets[s]->formulasNotComputed.push_back({static_cast<int32_t>(pending[i].row),
                                                                static_cast<int32_t>(pending[i].column),
                                                                m_reasons[{static_cast<int32_t>(s), i}]});
                }
            }
        }
    }

    // The binary search relies on pendingFormulas() being in sheet order, sorted by row and then
    // by column. The key puts the row above a 16-bit column: row 3, column 2 gives 3 << 16 | 2 =
    // 196610. Returns the formula's position, or -1 when there is none.
    static long pendingIndex(const SheetData& data, int32_t row, int32_t column)
    {
        const std::vector<PendingFormula>& pending = data.pendingFormulas();
        const auto key = [](uint32_t r, uint32_t c) { return uint64_t{r} << 16 | c; };
        const uint64_t wanted = key(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
        const auto found = std::lower_bound(
            pending.begin(), pending.end(), wanted,
            [&](const PendingFormula& p, uint64_t k) { return key(p.row, p.column) < k; });
        return found != pending.end() && key(found->row, found->column) == wanted ? found - pending.begin() : -1;
    }

    // A NotComputed formula repeats the reason kept for it. A shared formula gets its group's text
    // together with its offset from the group's first cell: row 5, column 2 in a group starting at
    // row 2, column 2 gives rowShift 3 and columnShift 0.
    Cell pendingCell(int32_t sheet, const SheetData& data, size_t index) const
    {
        const PendingFormula& pending = data.pendingFormulas()[index];
        Cell cell;
        cell.kind = Kind::NotComputed;
        if (m_states[static_cast<size_t>(sheet)][index] == State::NotComputed) {
            const auto reason = m_reasons.find({sheet, index});
            cell.reason = reason == m_reasons.end() ? std::string() : reason->second;
            return cell;
        }
        switch (pending.kind) {
        case PendingFormula::Kind::Own:
            cell.kind = Kind::Formula;
            cell.formula = std::string(data.strings().get(pending.text));
            break;
        case PendingFormula::Kind::Shared:
            if (const SharedFormula* group = data.sharedFormula(pending.text)) {
                cell.kind = Kind::Formula;
                cell.formula = std::string(data.strings().get(group->text));
                cell.rowShift = static_cast<int32_t>(pending.row) - static_cast<int32_t>(group->row);
                cell.columnShift = static_cast<int32_t>(pending.column) - static_cast<int32_t>(group->column);
            } else {
                cell.reason = "its shared formula's first cell has no formula to compute";
            }
            break;
        case PendingFormula::Kind::Array:
            cell.reason = "array formulas are not computed";
            break;
        case PendingFormula::Kind::DataTable:
            cell.reason = "data tables are not computed";
            break;
        }
        return cell;
    }

    // A cell that is not stored gives a default FormulaValue. Text and errors come from the
    // sheet's pool when ownText is set, and from the shared strings otherwise.
    FormulaValue storedValue(const SheetData& data, int32_t row, int32_t column) const
    {
        FormulaValue value;
        const CellRecord* record = data.find(row, column);
        if (!record) {
            return value;
        }
        value.type = record->type;
        if (record->type == ValueType::Text || record->type == ValueType::Error) {
            value.text = std::string((record->ownText ? data.strings() : m_sharedStrings).get(record->value.text));
        } else if (record->type != ValueType::Empty) {
            value.number = record->value.number;
        }
        return value;
    }

    const std::vector<SheetData*>& m_sheets;
    const StringPool& m_sharedStrings;
    std::vector<std::vector<State>> m_states;
    std::map<std::pair<int32_t, size_t>, std::string> m_reasons;
};

}  // namespace

bool computeFormulas(const std::vector<SheetData*>& sheets, const StringPool& sharedStrings,
                     const std::atomic<bool>* cancel)
{
    WorkbookFormulas formulas(sheets, sharedStrings);
    return formulas.computeAll(cancel);
}

}  // namespace xlsx
