#pragma once

#include "xlsx/SheetData.h"
#include "xlsx/StringPool.h"

#include <atomic>
#include <vector>

namespace xlsx {

// Computes, once every sheet is read, the formulas the sheets hold without a
// stored result (Formula.h says which): a result becomes the cell's value,
// and each sheet lists the formulas it could not compute, with why. A
// formula may refer to any sheet read; a sheet not read gives nothing to
// compute from. False when the cancel flag stopped it.
bool computeFormulas(const std::vector<SheetData*>& sheets, const StringPool& sharedStrings,
                     const std::atomic<bool>* cancel);

}  // namespace xlsx
