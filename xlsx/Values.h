#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The textual forms of cell references and cell values in the file format.
namespace xlsx {

enum class RefStatus { Ok, Malformed, OutOfGrid };

// "B3" gives row 3, column 2; letters may be either case.
RefStatus parseCellRef(std::string_view text, int32_t& row, int32_t& column);

// Decimal digits with optional surrounding white space; false otherwise or on
// overflow of 32 bits.
bool parseIndex(std::string_view text, uint32_t& out);
// A finite number in the file format's form (no locale involved).
bool parseNumber(std::string_view text, double& out);
// ISO 8601 date, date-time or time to a serial number of the 1900 (or 1904)
// date system; false when malformed or before the system's first day.
bool isoDateToSerial(std::string_view text, bool date1904, double& out);
void appendUtf8(std::string& out, uint32_t codePoint);
// Undoes the format's _xHHHH_ escapes of characters XML cannot carry.
std::string unescapeXstring(std::string_view text);

}  // namespace xlsx
