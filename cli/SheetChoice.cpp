/*
 * Turns a --sheets value into 1-based worksheet numbers, where names[i] is sheet i + 1. The whole
 * value is first tried as one sheet name. Otherwise it is split at unescaped commas, and each item
 * is "all", a position within 1..count, or a name. Repeats keep their first place. The first item
 * that matches nothing clears the choice and sets an error.
 */
#include "cli/SheetChoice.h"

#include <algorithm>
#include <string>

namespace {

bool isDecimal(const std::string& text)
{
    // The nine-digit cap keeps std::stol within range, since 999999999 fits a long; an empty item
    // is not a number.
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Items of a list, split at each comma that is not escaped: \, is a comma
// within a name ("Hosts,Rack 1\,2" names the sheet "Rack 1,2"), \\ a backslash;
// any other backslash is itself, so names that hold one rarely need it.
std::vector<std::string> splitAtCommas(const std::string& value)
{
    // Starts with one empty item, so "" or a trailing comma yields an empty item, which later
    // becomes the "empty item" error.
    std::vector<std::string> items(1);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const char next = i + 1 < value.size() ? value[i + 1] : '\0';
        if (c == '\\' && (next == ',' || next == '\\')) {
            items.back() += next;
            ++i;
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back() += c;
        }
    }
    return items;
}

int32_t findByName(const std::string& item, const std::vector<std::string>& names)
{
    const auto it = std::find(names.begin(), names.end(), item);
    // 0 means not found; when names repeat, the first one wins.
    return it == names.end() ? 0 : static_cast<int32_t>(it - names.begin()) + 1;
}

void addOnce(std::vector<int32_t>* sheets, int32_t sheet)
{
    if (std::find(sheets->begin(), sheets->end(), sheet) == sheets->end()) {
        sheets->push_back(sheet);
    }
}

}  // namespace

SheetChoice resolveSheets(const std::string& value, const std::vector<std::string>& names)
{
    SheetChoice choice;
    const auto count = static_cast<int32_t>(names.size());
    // A value of "all" is never taken as a sheet's name, even when a sheet is called that.
    if (const int32_t whole = findByName(value, names); whole != 0 && value != "all") {
        choice.sheets.push_back(whole);
        return choice;
    }
    for (const std::string& item : splitAtCommas(value)) {
        if (item == "all") {
            for (int32_t n = 1; n <= count; ++n) {
                addOnce(&choice.sheets, n);
            }
            continue;
        }
        int32_t sheet = 0;
        // An out-of-range number falls back to the names: "7" in a three-sheet workbook can match
        // a sheet named "7".
        if (isDecimal(item)) {
            const long number = std::stol(item);
            if (number >= 1 && number <= count) {
                sheet = static_cast<int32_t>(number);
            }
        }
        if (sheet == 0) {
            sheet = findByName(item, names);
        }
        if (sheet == 0) {
            // Cleared so the caller never sees a partial choice alongside an error.
            choice.sheets.clear();
            choice.error = item.empty() ? "empty item in --sheets '" + value + "'"
                                        : "unknown sheet '" + item + "' (the workbook has " + std::to_string(count) +
                                              ", see --list-sheets)";
            return choice;
        }
        addOnce(&choice.sheets, sheet);
    }
    return choice;
}
